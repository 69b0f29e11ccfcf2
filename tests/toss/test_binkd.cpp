// A real transfer: node A's outbound is prepared through bso.so and a TIC
// written by write_tic; binkd of node B polls A and receives file and TIC.
// Both binkd processes run on 127.0.0.1 with free ports, are bounded by a
// deadline and stopped by their pids.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/address.h"
#include "host/toss/tic.h"
#include "platform/module.h"
#include "platform/process.h"
#include "tessera/outbound.h"
#include "tessera/plugin.h"
#include "toss_test_util.h"

namespace tessera {
namespace {

using test::item;
using test::TempDir;
using Clock = std::chrono::steady_clock;

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    close(fd);
    return ntohs(addr.sin_port);
}

bool port_open(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Waits for the process until the deadline; stops it when it is still there.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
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
    int status = 0;
    if (!wait_until(pid, Clock::now() + std::chrono::seconds(10), status)) ADD_FAILURE() << "binkd did not stop";
}

std::string node_config(const std::string& home, const std::string& own, int port, const std::string& peer,
                        const std::string& peer_host) {
    return "domain fidonet " + home + "/out 2\n"
           "address " + own + "@fidonet\n"
           "sysname \"Test " + own + "\"\nsysop \"Tester\"\nlocation \"Loopback\"\n"
           "nodeinfo 115200,TCP,BINKP\n"
           "iport " + std::to_string(port) + "\n"
           "pid-file " + home + "/binkd.pid\n"
           "inbound " + home + "/in\n"
           "inbound-nonsecure " + home + "/in-unsecure\n"
           "temp-inbound " + home + "/tmp\n"
           "log " + home + "/binkd.log\nloglevel 6\nconlog 0\n"
           "node " + peer + "@fidonet " + peer_host + " secretpw\n";
}

TEST(BinkdTransfer, HeldFileAndTicReachThePollingLink) {
    if (!platform::program_exists("binkd")) GTEST_SKIP() << "binkd is not installed";
    TempDir dir;
    const std::string a = dir / "a";
    const std::string b = dir / "b";
    for (const auto& sub : {"/out", "/in", "/in-unsecure", "/tmp"}) {
        std::filesystem::create_directories(a + sub);
        std::filesystem::create_directories(b + sub);
    }
    const int port_a = free_port();
    const int port_b = free_port();
    ASSERT_GT(port_a, 0);
    ASSERT_GT(port_b, 0);
    test::write_file(a + "/binkd.cfg", node_config(a, "2:5020/1", port_a, "2:5020/2", "-"));
    test::write_file(b + "/binkd.cfg",
                     node_config(b, "2:5020/2", port_b, "2:5020/1", "127.0.0.1:" + std::to_string(port_a)));

    // Node A queues a file and its TIC for 2:5020/2 on hold.
    HostConfig config;
    config.outbound_dir = a + "/out";
    config.queue_dir = a + "/queue";
    config.addresses = {item(2, 5020, 1)};
    test::open_test_log(config, a);
    LinkRecord link;
    link.address = item(2, 5020, 2);
    link.password = "TICPW";
    link.route = 'H';
    FileEchoRecord fileecho;
    fileecho.name = "TEST.FILES";
    fileecho.description = "Test files";
    fileecho.links = {{item(2, 5020, 2), '&'}};
    const std::string file = dir / "files/TEST.FILES/HELLO.ZIP";
    test::write_file(file, std::string(100000, 'z'));
    TicRecord tic;
    tic.Area = "TEST.FILES";
    tic.File = "HELLO.ZIP";
    tic.Crc = "12345678";
    tic.Size = 100000;
    tic.Desc = "Hello";
    tic.Origin = item(2, 5020, 1);

    std::string error;
    platform::ModuleHandle module = platform::load_module(std::string(TESSERA_PLUGIN_DIR) + "/bso.so", error);
    ASSERT_NE(module, nullptr) << error;
    auto add = reinterpret_cast<AddToQueueFn>(platform::module_symbol(module, "bso_addtoqueue"));
    auto get = reinterpret_cast<GetDirectoryFn>(platform::module_symbol(module, "bso_getdirectory"));
    auto afterwork = reinterpret_cast<HookFn>(platform::module_symbol(module, "afterwork"));
    ASSERT_TRUE(add && get && afterwork);
    ConfigLines lines;
    OutboundRequest request;
    request.link = link;
    request.mode = 'N';
    request.files = {file};
    std::string result;
    add(lines, config, request, result);
    OutboundRequest tic_request;
    tic_request.link = link;
    get(lines, config, tic_request, result);
    const std::string tic_path = result + "/tc000001.tic";
    ASSERT_TRUE(write_tic(config, &tic, tic_path, link, fileecho));
    tic_request.mode = 'K';
    tic_request.files = {tic_path};
    add(lines, config, tic_request, result);
    afterwork(lines, config);  // the end of the run writes what the queue holds
    platform::free_module(module);
    ASSERT_TRUE(test::file_exists(a + "/out/139c0002.hlo"));

    // A serves; B polls A once and quits.
    pid_t server = test::start_program("binkd", {"-s", a + "/binkd.cfg"}, a + "/console.txt").pid;
    ASSERT_GT(server, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!port_open(port_a) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(port_open(port_a)) << test::read_file(a + "/console.txt");
    pid_t client = test::start_program("binkd", {"-p", "-P", "2:5020/1", b + "/binkd.cfg"}, b + "/console.txt").pid;
    int status = 0;
    const bool ended = wait_until(client, deadline, status);
    stop(server);
    ASSERT_TRUE(ended) << "the polling binkd did not finish";

    const std::string logs = "\n--- A ---\n" + test::read_file(a + "/binkd.log") + "\n--- B ---\n" +
                             test::read_file(b + "/binkd.log");
    // B received both, into the secure inbound (the session had a password).
    EXPECT_EQ(test::read_file(b + "/in/HELLO.ZIP"), std::string(100000, 'z')) << logs;
    const std::string received_tic = test::read_file(b + "/in/tc000001.tic");
    EXPECT_TRUE(received_tic.starts_with("Area TEST.FILES\r\n")) << logs;
    EXPECT_NE(received_tic.find("\r\nTo 2:5020/2.0, SysOp\r\n"), std::string::npos);
    // The file stays at A, the TIC was deleted after sending.
    EXPECT_TRUE(test::file_exists(file));
    EXPECT_FALSE(test::file_exists(tic_path)) << logs;
}

}  // namespace
}  // namespace tessera
