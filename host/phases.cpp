/*
 * Drives the work of a run: scan and announce share one loop that binds the message base
 * operations and passes them on, then toss runs with two callbacks. The plug-ins must be loaded
 * beforehand, since hooks and operations are looked up in them. A failed binding ends the whole
 * sequence with an exit code.
 */
#include "host/phases.h"

#include "common/text.h"
#include "host/announce/announce.h"
#include "host/areafix/areafix.h"
#include "host/startup.h"
#include "host/toss/create.h"
#include "host/toss/describe.h"
#include "host/toss/toss.h"

namespace tessera {
namespace {

MessageOperationFn message_operation(const PluginHost& plugins, const char* word) {
    return reinterpret_cast<MessageOperationFn>(plugins.find_command(word));
}

}  // namespace

bool bind_message_operations(const PluginHost& plugins, MessageOperations& ops) {
    ops.readheader = message_operation(plugins, "readheader");
    ops.readmessage = message_operation(plugins, "readmessage");
    ops.postmessage = message_operation(plugins, "postmessage");
    ops.disposemessage = message_operation(plugins, "disposemessage");
    ops.killmessage = message_operation(plugins, "killmessage");
    // All five lookups are made even when one fails, so after false the structure may be partly
    // filled and must not be used.
    return ops.readheader && ops.readmessage && ops.postmessage && ops.disposemessage && ops.killmessage;
}

int run_phases(ConfigLines& lines, HostConfig& config, const PluginHost& plugins, const Outbound& outbound) {
    MessageOperations ops;
    // Scan and announce (the areafix robot and the announcements) need the
    // message base plug-in.
    for (const char* phase : {"SCAN", "ANNOUNCE"}) {
        if (!phase_requested(config, phase)) continue;
        const std::string name = lower_text(phase);
        plugins.call_hooks(("before" + name).c_str(), lines, config);
        // Bound after the before-hook and anew for each phase, so modules which that hook loaded
        // or released are taken into account.
        if (!bind_message_operations(plugins, ops)) {
            plugins.log().write("!VELLUM.DLL: Incorrect version, corrupt or missed!");
            // Leaves at once: the after-hook of this phase and every later phase, TOSS included,
            // are skipped.
            return exit_no_message_base;
        }
        if (name == "scan") scan_netmail(lines, config, ops, plugins.log());
        if (name == "announce") announce_files(config, ops, plugins.log());
        plugins.call_hooks(("after" + name).c_str(), lines, config);
    }
    if (phase_requested(config, "TOSS")) {
        plugins.call_hooks("beforetoss", lines, config);
        TossSteps steps;
        // Both callbacks capture plugins by reference; steps ends with this block, while plugins
        // belongs to the caller.
        steps.placed_file = [&plugins](ConfigLines&, HostConfig& c, TicRecord& tic, const FileEchoRecord& fileecho) {
            archive_and_describe(c, plugins.log(), tic, fileecho);
            return true;
        };
        steps.create_fileecho = [&plugins](ConfigLines&, HostConfig& c, const TicRecord& tic) {
            return create_fileecho(c, plugins.log(), tic);
        };
        toss_files(lines, config, plugins, outbound, steps);
        plugins.call_hooks("aftertoss", lines, config);
    }
    return 0;
}

}  // namespace tessera
