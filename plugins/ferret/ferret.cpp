// "ferret.so": answers file-find requests posted in echomail from the
// FILES.BBS lists of chosen fileechos (see scan.h).
#include "plugins/ferret/scan.h"
#include "plugins/support/plugin_console.h"
#include "plugins/support/plugin_services.h"
#include "tessera/plugin.h"

using namespace tessera;

namespace {

// Set by vinit and read by both commands; until vinit has run it is null.
ConsoleService console = nullptr;

}  // namespace

TESSERA_EXPORT void id(PluginRecord* record) {
    if (record == nullptr) return;
    record->name = "RU.ALLFIX.MAIL Plug-in v1.50-B5";
    record->description = "Support RU.ALLFIX.MAIL-like echos";
    // Read as hex digits this matches the 1.50 in the name, so the two change together.
    record->version = 0x150;
    record->lowest_level = 0xB500;
    record->highest_level = 0xB5FF;
    record->notice = "Answers file search requests from the FILES.BBS of chosen fileechos";
}

TESSERA_EXPORT void vinit(ConsoleService service) { console = service; }

TESSERA_EXPORT void id_command(CommandList** list) {
    // The list is allocated here and handed over through the out pointer; nothing in this plug-in
    // deletes it.
    if (list == nullptr) return;
    *list = new CommandList{CommandItem{"FERRET.DLL", 10, "FERRET", "alf_scan"},
                            CommandItem{"FERRET.DLL", 10, "HELP", "alf_help"}};
}

TESSERA_EXPORT void alf_help(ConfigLines&, HostConfig&) {
    plugin::log().write("+FERRET.DLL: FERRET Plug-In started.");
    plugin::Screen(plugin::console_of(console))
        .help_line("Ferret", "- Scan echoes for RU.ALLFIX.MAIL-like requests.");
    plugin::log().write("+FERRET.DLL: FERRET stopped.");
}

TESSERA_EXPORT void alf_scan(ConfigLines& lines, HostConfig& config) {
    ferret::MessageOperations operations;
    // The operations are looked up by name for each run. No result is tested here, because
    // run_ferret refuses to scan when one of the five is null and logs which one it was.
    operations.readheader = plugin::message_operation("readheader");
    operations.readmessage = plugin::message_operation("readmessage");
    operations.postmessage = plugin::message_operation("postmessage");
    operations.disposemessage = plugin::message_operation("disposemessage");
    operations.killmessage = plugin::message_operation("killmessage");
    ferret::run_ferret(plugin::log(), plugin::Screen(plugin::console_of(console)), lines, config, operations);
}
