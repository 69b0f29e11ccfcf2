/*
 * Prepares and supervises real binkd processes that talk to each other over loopback. A test takes
 * a free port, writes the configuration text to a file, starts the program itself and then waits
 * until the port answers. Stopping goes through the same bounded wait as a normal exit, so a
 * process that hangs is killed and reaped.
 */
#include "tests/support/binkd_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace tessera::test {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname() reads the choice back. The socket is
// closed before returning so that the server can bind the port.
int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr = loopback(0);
    socklen_t length = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool loopback_port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr = loopback(port);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return open;
}

std::string binkd_config(const BinkdHome& node, const std::string& own, int port, const std::string& peer,
                         const std::string& peer_host) {
    const std::string& home = node.home;
    // The configuration below names these directories, so they are made along with it.
    for (const auto& dir : {node.outbound, node.inbound, home + "/in-unsecure", home + "/binkd-tmp"})
        std::filesystem::create_directories(dir);
    return "domain fidonet " + node.outbound + " 2\n"
           "address " + own + "@fidonet\n"
           "sysname \"Node " + own + "\"\nsysop \"Tester\"\nlocation \"Loopback\"\n"
           "nodeinfo 115200,TCP,BINKP\n"
           "iport " + std::to_string(port) + "\n"
           "pid-file " + home + "/binkd.pid\n"
           "inbound " + node.inbound + "\n"
           "inbound-nonsecure " + home + "/in-unsecure\n"
           "temp-inbound " + home + "/binkd-tmp\n"
           "log " + home + "/binkd.log\nloglevel 6\nconlog 0\n"
           "node " + peer + "@fidonet " + peer_host + " sessionpw\n";
}

bool wait_for_exit(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    // Polls without blocking, because waitpid() has no time limit. After SIGKILL a blocking wait
    // collects the process, so no zombie stays behind.
    while (Clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

bool stop_process(pid_t pid) {
    // kill() with 0 or a negative pid would signal a whole group of processes.
    if (pid <= 0) return true;
    ::kill(pid, SIGTERM);
    return wait_for_exit(pid, Clock::now() + std::chrono::seconds(10));
}

bool wait_for_port(int port, Clock::time_point deadline) {
    while (!loopback_port_open(port) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Asks once more, so a port that opened during the last sleep still counts.
    return loopback_port_open(port);
}

}  // namespace tessera::test
