// "warden.so": screens the inbound TICs before the toss (see guard.h).
#include "plugins/support/plugin_services.h"
#include "plugins/warden/guard.h"
#include "tessera/plugin.h"

using namespace tessera;

namespace {

// Passes the console received by vinit, the plug-in log and the host's configuration to the guard
// run when beforetoss is called.
ConsoleService console = nullptr;

}  // namespace

TESSERA_EXPORT void id(PluginRecord* record) {
    if (record == nullptr) return;
    record->name = "Warden Plug-in v1.50-B5";
    record->description = "Warden for detecting dupes and curved tic's";
    record->version = 0x150;
    record->lowest_level = 0xB500;
    record->highest_level = 0xB5FF;
    record->notice = "Removes inbound TICs whose CRC does not describe their file";
}

TESSERA_EXPORT void vinit(ConsoleService service) { console = service; }

TESSERA_EXPORT void beforetoss(ConfigLines&, HostConfig& config) {
    const HostServices* services = plugin::services();
    // A console set through vinit wins over the one in the host services; with neither, null goes
    // in and run_guard shows nothing.
    warden::run_guard(plugin::log(), console ? console : (services ? services->console : nullptr), config);
}
