// Forward expiry: a forward request (a line of forwards.dat) that its uplink
// has not fulfilled within the uplink's -T days is dropped, and the link that
// asked for it gets a netmail saying so. forwards.dat is written anew beside
// itself and renamed over the old one before any notice goes out, so a
// failed write sends nothing and drops nothing.
#pragma once
#include <cstdint>
#include <string>

#include "plugins/support/plugin_console.h"
#include "tessera/host_config.h"
#include "tessera/message.h"

namespace tessera {
class Log;
}

namespace tessera::lapse {

// The attribute text of an expiry notice: "PVT LOC", then K/S, CRA and HLD
// by the link's +K, +C and +H (or its flavour letter), and DIR unless held.
std::string notice_attributes(const LinkRecord& link);

// What happens to one record of forwards.dat.
enum class Verdict { keep, bad_time, unknown_uplink, expired };

// The verdict for a record at `now` (seconds, the robot's clock).
Verdict judge_forward(const ForwardRecord& record, const HostConfig& config, int64_t now);

// The message base operations a run posts with; either may be null.
struct NoticeOperations {
    MessageOperationFn post = nullptr;
    MessageOperationFn dispose = nullptr;
};

// The FWDCLEAN run over config.forwards (the list itself is not changed);
// true when at least one notice was posted.
bool expire_forwards(Log& log, const plugin::Screen& screen, const HostConfig& config,
                     const NoticeOperations& operations, int64_t now);

}  // namespace tessera::lapse
