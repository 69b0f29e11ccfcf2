#include "host/phases.h"

#include "common/log.h"
#include "host/plugin_host.h"
#include "host/startup.h"

#if __has_include("host/areafix/scan.h")
#include "host/areafix/scan.h"
#define TESSERA_SCAN_PHASE 1
#endif
#if __has_include("host/announce/announce.h")
#include "host/announce/announce.h"
#define TESSERA_ANNOUNCE_PHASE 1
#endif
#if __has_include("host/toss/toss.h")
#include "host/toss/toss.h"
#define TESSERA_TOSS_PHASE 1
#endif

namespace tessera {
namespace {

MessageOperationFn message_operation(const HostConfig& config, const char* word) {
    return reinterpret_cast<MessageOperationFn>(find_plugin_command(config, word));
}

}  // namespace

bool bind_message_operations(const HostConfig& config, MessageOperations& ops) {
    ops.readheader = message_operation(config, "readheader");
    ops.readmessage = message_operation(config, "readmessage");
    ops.postmessage = message_operation(config, "postmessage");
    ops.disposemessage = message_operation(config, "disposemessage");
    ops.killmessage = message_operation(config, "killmessage");
    return ops.readheader && ops.readmessage && ops.postmessage && ops.disposemessage && ops.killmessage;
}

int run_phases(ConfigLines& lines, HostConfig& config) {
    MessageOperations ops;
    if (phase_requested(config, "SCAN")) {
        call_phase_hooks("beforescan", lines, config);
        if (!bind_message_operations(config, ops)) {
            log_write(config, "!VELLUM.DLL: Incorrect version, corrupt or missed!");
            return exit_no_message_base;
        }
#ifdef TESSERA_SCAN_PHASE
        AddressItem first_address;
        if (!config.addresses.empty()) first_address = config.addresses.front();
        scan_requests(lines, config, ops, first_address);
#endif
        call_phase_hooks("afterscan", lines, config);
    }
    if (phase_requested(config, "ANNOUNCE")) {
        call_phase_hooks("beforeannounce", lines, config);
        if (!bind_message_operations(config, ops)) {
            log_write(config, "!VELLUM.DLL: Incorrect version, corrupt or missed!");
            return exit_no_message_base;
        }
#ifdef TESSERA_ANNOUNCE_PHASE
        announce_files(lines, config, ops);
#endif
        call_phase_hooks("afterannounce", lines, config);
    }
    if (phase_requested(config, "TOSS")) {
        call_phase_hooks("beforetoss", lines, config);
#ifdef TESSERA_TOSS_PHASE
        toss_files(lines, config);
#endif
        call_phase_hooks("aftertoss", lines, config);
    }
    return 0;
}

}  // namespace tessera
