// Two nodes on loopback with the real binkd: node A tosses a TIC from its
// uplink and queues file and TIC for node B through bso.so; B's binkd polls
// A and receives both; B's tessera tosses the received TIC into its own
// fileecho and dupebase. Only 127.0.0.1, every wait bounded, every process
// stopped by its pid.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "engine_test_util.h"

namespace tessera::engine_test {
namespace {

using Clock = std::chrono::steady_clock;

bool program_installed(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin", "/sbin", "/bin"}) {
        if (access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

bool port_open(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

pid_t start(const std::vector<std::string>& argv, const std::string& output) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Waits for the process until the deadline, then kills it.
bool wait_until(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!wait_until(pid, Clock::now() + std::chrono::seconds(10))) ADD_FAILURE() << "binkd did not stop";
}

std::string binkd_config(const Node& node, const std::string& own, int port, const std::string& peer,
                         const std::string& peer_host) {
    const std::string home = node.dir();
    for (const char* sub : {"/in-unsecure", "/binkd-tmp"}) fs::create_directories(home + sub);
    return "domain fidonet " + home + "/outbound 2\n"
           "address " + own + "@fidonet\n"
           "sysname \"Node " + own + "\"\nsysop \"Tester\"\nlocation \"Loopback\"\n"
           "nodeinfo 115200,TCP,BINKP\n"
           "iport " + std::to_string(port) + "\n"
           "pid-file " + home + "/binkd.pid\n"
           "inbound " + home + "/inbound\n"
           "inbound-nonsecure " + home + "/in-unsecure\n"
           "temp-inbound " + home + "/binkd-tmp\n"
           "log " + home + "/binkd.log\nloglevel 6\nconlog 0\n"
           "node " + peer + "@fidonet " + peer_host + " sessionpw\n";
}

TEST(BinkdToss, FileTossedAtOneNodeIsTossedAtTheNext) {
    if (!program_installed("binkd")) GTEST_SKIP() << "binkd is not installed";
    Node a;
    Node b;
    a.configure();  // 2:5020/1 with links 2, 3 (hold) and 4 in TEST.FILES
    Node::Settings bs;
    bs.address = "2:5020/3";
    bs.mailer = "";
    bs.extra = "NODE 2:5020/1 THREEPW %A +L10 &H \"Node A\"";
    bs.links = "LINKS 2:5020/1";
    b.configure(bs);

    Tic tic;
    tic.file = "travel.zip";
    tic.content = std::string(150000, 'x') + "end";
    a.drop("up000001.tic", tic);
    ASSERT_EQ(a.run().code, 0);
    ASSERT_TRUE(exists(a / "outbound/139c0003.hlo")) << a.log_text();

    const int port_a = free_port();
    const int port_b = free_port();
    ASSERT_GT(port_a, 0);
    ASSERT_GT(port_b, 0);
    write_file(a / "binkd.cfg", binkd_config(a, "2:5020/1", port_a, "2:5020/3", "-"));
    write_file(b / "binkd.cfg", binkd_config(b, "2:5020/3", port_b, "2:5020/1", "127.0.0.1:" + std::to_string(port_a)));

    const pid_t server = start({"binkd", "-s", a / "binkd.cfg"}, a / "binkd-console.txt");
    ASSERT_GT(server, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!port_open(port_a) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!port_open(port_a)) {
        stop(server);
        FAIL() << read_file(a / "binkd-console.txt");
    }
    const pid_t client = start({"binkd", "-p", "-P", "2:5020/1", b / "binkd.cfg"}, b / "binkd-console.txt");
    const bool ended = wait_until(client, deadline);
    stop(server);
    const std::string logs =
        "\n--- A ---\n" + read_file(a / "binkd.log") + "\n--- B ---\n" + read_file(b / "binkd.log");
    ASSERT_TRUE(ended) << "the polling binkd did not finish" << logs;

    // B holds file and TIC in its inbound; A kept the file and dropped the TIC.
    const auto received = names_in(b / "inbound");
    ASSERT_EQ(received.size(), 2u) << logs;
    EXPECT_TRUE(exists(b / "inbound/travel.zip")) << logs;
    EXPECT_TRUE(exists(a / "fileecho/test.files/travel.zip"));
    EXPECT_EQ(names_in(a / "outbound/tics").size(), 1u) << "the TIC for link 4 waits; the one for B was sent";

    const RunResult r = b.run();
    ASSERT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(read_file(b / "fileecho/test.files/travel.zip"), tic.content) << b.log_text();
    EXPECT_EQ(names_in(b / "inbound"), std::vector<std::string>{});
    EXPECT_EQ(names_in(b / "bad"), std::vector<std::string>{}) << b.log_text();
    EXPECT_EQ(fs::file_size(b / "dupes/tessera.dup"), 413u);
    EXPECT_EQ(names_in(b / "announce").size(), 1u);
    // B sends nothing back: A is the sender.
    EXPECT_TRUE(b.logged("DTrapped: 0 double links")) << b.log_text();
    EXPECT_TRUE(b.logged_starting("*Send files to ").empty());
}

}  // namespace
}  // namespace tessera::engine_test
