// "lapse.so": cleans forwards.dat of forward requests that their uplinks did
// not fulfil in time, and tells the links (see expiry.h).
#include "common/config_records.h"
#include "common/log.h"
#include "plugins/lapse/expiry.h"
#include "plugins/support/plugin_console.h"
#include "plugins/support/plugin_services.h"
#include "tessera/plugin.h"

using namespace tessera;

namespace {

ConsoleService console = nullptr;

}  // namespace

TESSERA_EXPORT void id(PluginRecord* record) {
    if (record == nullptr) return;
    record->name = "Forward Expired Plug-in v1.60-B5";
    record->description = "Forward Expired function realization";
    record->version = 0x160;
    record->lowest_level = 0xB500;
    record->highest_level = 0xB5FF;
    record->notice = "Drops forward requests older than the uplink's limit and tells the links";
}

TESSERA_EXPORT void vinit(ConsoleService service) { console = service; }

TESSERA_EXPORT void id_command(CommandList** list) {
    if (list == nullptr) return;
    *list = new CommandList{CommandItem{"LAPSE.DLL", 10, "HELP", "forward_help"},
                            CommandItem{"LAPSE.DLL", 10, "FWDCLEAN", "forward_expired"}};
}

TESSERA_EXPORT void forward_help(ConfigLines&, HostConfig&) {
    plugin::log().write("+LAPSE.DLL: Forward Expired Plug-In started.");
    plugin::Screen(plugin::console_of(console))
        .help_line("FwdClean", "- Cleaning forwards database from expired requests.");
    plugin::log().write("+LAPSE.DLL: Forward Expired stopped.");
}

// The host's commands return nothing; whether a notice went out is in the log.
TESSERA_EXPORT void forward_expired(ConfigLines&, HostConfig& config) {
    const lapse::NoticeOperations operations{plugin::message_operation("postmessage"),
                                             plugin::message_operation("disposemessage")};
    lapse::expire_forwards(plugin::log(), plugin::Screen(plugin::console_of(console)), config, operations, unix_time());
}
