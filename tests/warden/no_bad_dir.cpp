// A plug-in for the warden tests: the `beforetoss` hooks after it see no bad
// directory; the toss gets it back. Its name sorts before "warden.so", so
// its hooks run first.
#include <string>

#include "tessera/plugin.h"

using namespace tessera;

namespace {

std::string kept;

}  // namespace

TESSERA_EXPORT void id(PluginRecord* record) {
    record->name = "NO BAD DIR 1.00";
    record->lowest_level = 0xB500;
    record->highest_level = 0xB5FF;
}
TESSERA_EXPORT void vinit(ConsoleService) {}
TESSERA_EXPORT void beforetoss(ConfigLines&, HostConfig& config) {
    kept = config.bad_dir;
    config.bad_dir.clear();
}
TESSERA_EXPORT void toss_beforetoss(ConfigLines&, HostConfig& config, TossInfo&) { config.bad_dir = kept; }
