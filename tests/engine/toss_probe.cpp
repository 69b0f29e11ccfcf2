// A plug-in for the engine tests that logs every toss hook with the fields
// of the toss record it receives, one "*PROBE ..." line per call.
#include "common/log.h"
#include "common/text.h"
#include "plugins/support/plugin_services.h"
#include "tessera/plugin.h"

using namespace tessera;

namespace {

void probe(HostConfig&, const char* hook, const TossInfo& info) {
    plugin::log().write(std::string("*PROBE ") + hook + " tics=" + int_to_text(info.total_tics) + " file=" + info.file +
                          " check=" + int_to_text(info.check_result) + " action=" + trim_text(info.action) +
                          " placed=" + int_to_text(info.files_placed) + " bad=" + int_to_text(info.bad) +
                          " exports=" + int_to_text(info.exports));
}

}  // namespace

TESSERA_EXPORT void id(PluginRecord* record) {
    record->name = "PROBE 1.00";
    record->lowest_level = 0xB500;
    record->highest_level = 0xB5FF;
}
TESSERA_EXPORT void vinit(ConsoleService) {}
TESSERA_EXPORT void toss_beforetoss(ConfigLines&, HostConfig& config, TossInfo& info) {
    probe(config, "beforetoss", info);
}
TESSERA_EXPORT void toss_beforetic(ConfigLines&, HostConfig& config, TossInfo& info) {
    probe(config, "beforetic", info);
}
TESSERA_EXPORT void toss_updatescreen(ConfigLines&, HostConfig& config, TossInfo& info) {
    probe(config, "updatescreen", info);
}
TESSERA_EXPORT void toss_aftertic(ConfigLines&, HostConfig& config, TossInfo& info) {
    probe(config, "aftertic", info);
}
