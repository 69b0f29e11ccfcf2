// The binding of the mailer's outbound operations: the plug-in exports named
// by the mailer mode (CORE_MAILER) followed by "_getdirectory" and
// "_addtoqueue". The distribution to links calls them through this module.
#pragma once
#include <string>

#include "tessera/host_config.h"
#include "tessera/outbound.h"

namespace tessera {

enum class OutboundBind {
    receive_only,     // no mailer mode configured
    bound,            // both operations found
    unknown_mode,     // no plug-in exports <mode>_getdirectory
    invalid_plugin,   // no plug-in exports <mode>_addtoqueue
};

// Looks both exports up in slots 10 to 255 (each from slot 10 on, so they may
// come from two plug-ins) and logs the outcome when it is not `bound`.
OutboundBind bind_outbound(HostConfig& config);

// True while outgoing files can be queued: a mode is configured and bound.
bool outbound_active(const HostConfig& config);
// Drops the mailer mode for the rest of the run (receive-only).
void drop_outbound(HostConfig& config);

// The directory for the outgoing TIC of the request's link (no trailing "/");
// empty when no outbound is bound.
std::string outbound_get_directory(ConfigLines& lines, HostConfig& config, const OutboundRequest& request);
// Queues the request's files for its link; nothing when no outbound is bound.
void outbound_add_to_queue(ConfigLines& lines, HostConfig& config, const OutboundRequest& request);

}  // namespace tessera
