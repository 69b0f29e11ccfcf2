// "vistar.so": the progress panel of the toss (see panel.h).
#include "plugins/support/plugin_services.h"
#include "plugins/vistar/panel.h"
#include "tessera/plugin.h"

using namespace tessera;

namespace {

// Stays null until vinit runs.
ConsoleService console = nullptr;

// The service given to vinit wins. Without one, the host's services are asked again on each call
// and nothing is cached. The result may be null, which both panel functions accept.
ConsoleService screen() {
    if (console) return console;
    const HostServices* services = plugin::services();
    return services ? services->console : nullptr;
}

}  // namespace

TESSERA_EXPORT void id(PluginRecord* record) {
    if (record == nullptr) return;
    record->name = "Vistar(R) skin Plug-In v1.50-B5";
    record->description = "Vistar(R) like skin";
    record->version = 0x150;
    record->lowest_level = 0xB500;
    record->highest_level = 0xB5FF;
    record->notice = "Draws the toss progress on a full-screen terminal";
}

TESSERA_EXPORT void vinit(ConsoleService service) { console = service; }

TESSERA_EXPORT void toss_beforetoss(ConfigLines&, HostConfig&, TossInfo&) { vistar::paint_frame(screen()); }

// Each call with a check result adds info.size to the processed bytes, even without a console, so
// an extra call just to repaint would count the TIC twice.
TESSERA_EXPORT void toss_updatescreen(ConfigLines&, HostConfig&, TossInfo& info) {
    vistar::update_panel(screen(), info);
}
