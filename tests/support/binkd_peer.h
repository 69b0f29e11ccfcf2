// The real binkd on loopback, for tests that send files from one node to
// another: free ports, a configuration for each side, and bounded waits that
// stop every process by its pid.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>

namespace tessera::test {

using Clock = std::chrono::steady_clock;

// A free TCP port on 127.0.0.1; -1 when none can be had.
int free_loopback_port();

// True when something accepts connections on 127.0.0.1:`port`.
bool loopback_port_open(int port);

// Where one node keeps what binkd needs; every directory is made.
struct BinkdHome {
    std::string home;      // binkd.cfg, binkd.log, binkd.pid, the unsecure and temporary inbounds
    std::string outbound;  // the zone's outbound, as the node's flow files use it
    std::string inbound;   // the secure inbound
};

// The configuration text of a binkd for `own` listening on `port`, with one
// password-protected peer reached at `peer_host` ("-" when it only calls in).
std::string binkd_config(const BinkdHome& node, const std::string& own, int port, const std::string& peer,
                         const std::string& peer_host);

// Waits for the process until `deadline`; kills it when it is still there.
// False when it had to be killed.
bool wait_for_exit(pid_t pid, Clock::time_point deadline);

// Asks the process to end and waits at most ten seconds before killing it.
// False when it had to be killed.
bool stop_process(pid_t pid);

// Waits until a server answers on `port` or the deadline passes.
bool wait_for_port(int port, Clock::time_point deadline);

}  // namespace tessera::test
