// A plug-in for the engine tests that logs every toss hook with the fields
// of the toss record it receives, one "*PROBE ..." line per call. With a file
// "probe.crash" in the configuration directory its toss_aftertic hook
// crashes the way the file names: "segv", "throw", "bad_alloc" or "abort".
// With a file "probe.break", each directory it names (one a line) is made a
// plain file when the toss begins, so that writing into it fails.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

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

// The compiler must not see the null write as unreachable.
volatile int* volatile nowhere = nullptr;

__attribute__((noinline, no_sanitize("undefined"))) void crash_when_asked(const HostConfig& config) {
    std::ifstream in(config.config_dir + "/probe.crash");
    std::string how;
    if (!(in >> how)) return;
    if (how == "segv") *nowhere = 1;
    if (how == "throw") throw std::runtime_error("probe");
    if (how == "bad_alloc") throw std::bad_alloc();
    if (how == "abort") std::abort();
}

void break_when_asked(const HostConfig& config) {
    std::ifstream in(config.config_dir + "/probe.break");
    for (std::string path; std::getline(in, path);) {
        if (path.empty()) continue;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        std::ofstream(path) << "not a directory";
    }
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
    break_when_asked(config);
}
TESSERA_EXPORT void toss_beforetic(ConfigLines&, HostConfig& config, TossInfo& info) {
    probe(config, "beforetic", info);
}
TESSERA_EXPORT void toss_updatescreen(ConfigLines&, HostConfig& config, TossInfo& info) {
    probe(config, "updatescreen", info);
}
TESSERA_EXPORT void toss_aftertic(ConfigLines&, HostConfig& config, TossInfo& info) {
    probe(config, "aftertic", info);
    crash_when_asked(config);
}
