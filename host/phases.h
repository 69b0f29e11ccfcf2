// The work phases of a run, always in the order scan, announce, toss, each
// run when its word occurs in the command line text and wrapped in its
// before- and after-hooks.
#pragma once
#include "host/outbound.h"
#include "host/plugin_host.h"
#include "tessera/host_config.h"
#include "tessera/message.h"

namespace tessera {

// The five operations of the message base plug-in, found by command word.
struct MessageOperations {
    MessageOperationFn readheader = nullptr;
    MessageOperationFn readmessage = nullptr;
    MessageOperationFn postmessage = nullptr;
    MessageOperationFn disposemessage = nullptr;
    MessageOperationFn killmessage = nullptr;
};

// Binds all five; false when any of them is offered by no plug-in.
bool bind_message_operations(const PluginHost& plugins, MessageOperations& ops);

// Exit code of a fatal condition met by a phase.
inline constexpr int exit_no_message_base = 255;

// Runs the requested phases. Returns 0, or exit_no_message_base when a scan
// or announce finds no complete message base plug-in (already logged).
int run_phases(ConfigLines& lines, HostConfig& config, const PluginHost& plugins, const Outbound& outbound);

}  // namespace tessera
