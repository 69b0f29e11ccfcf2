// The FERRET run: the rules, the index of their fileechos, then every
// request in each rule's scan area answered in its reply area and deleted.
#pragma once
#include "plugins/support/plugin_console.h"
#include "tessera/host_config.h"
#include "tessera/message.h"

namespace tessera {
class Log;
}

namespace tessera::ferret {

// The message base operations of a run; a missing one ends it.
struct MessageOperations {
    MessageOperationFn readheader = nullptr;
    MessageOperationFn readmessage = nullptr;
    MessageOperationFn postmessage = nullptr;
    MessageOperationFn disposemessage = nullptr;
    MessageOperationFn killmessage = nullptr;
};

void run_ferret(Log& log, const plugin::Screen& screen, const ConfigLines& lines, const HostConfig& config,
                const MessageOperations& operations);

}  // namespace tessera::ferret
