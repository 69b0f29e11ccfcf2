// The binding of the mailer's outbound operations: the plug-in exports named
// by the mailer mode (CORE_MAILER) followed by "_getdirectory" and
// "_addtoqueue". The distribution to links calls them through this module.
#pragma once
#include <string>

#include "host/plugin_host.h"
#include "tessera/host_config.h"
#include "tessera/outbound.h"

namespace tessera {

enum class OutboundBind {
    receive_only,     // no mailer mode configured
    bound,            // both operations found
    unknown_mode,     // no plug-in exports <mode>_getdirectory
    invalid_plugin,   // no plug-in exports <mode>_addtoqueue
};

class Outbound {
public:
    // Looks both exports up in slots 10 to 255 (each from slot 10 on, so they
    // may come from two plug-ins) and logs the outcome when it is not `bound`.
    OutboundBind bind(const HostConfig& config, const PluginHost& plugins);

    // True while outgoing files can be queued: a mode is configured and bound.
    bool active(const HostConfig& config) const;
    // Drops the mailer mode for the rest of the run (receive-only).
    static void drop(HostConfig& config) { config.mailer.clear(); }

    // The directory for the outgoing TIC of the request's link (no trailing
    // "/"); empty when no outbound is bound.
    std::string get_directory(ConfigLines& lines, HostConfig& config, const OutboundRequest& request) const;
    // Queues the request's files for its link; nothing when no outbound is bound.
    void add_to_queue(ConfigLines& lines, HostConfig& config, const OutboundRequest& request) const;

private:
    GetDirectoryFn get_directory_ = nullptr;
    AddToQueueFn add_to_queue_ = nullptr;
};

}  // namespace tessera
