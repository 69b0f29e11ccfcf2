// "bso.so": the outbound plug-in for binkd and other BinkleyTerm-style
// mailers (mode "bso"). Files of mode "N" are listed to stay after sending,
// TICs of mode "K" to be deleted after sending.
#include <chrono>
#include <optional>
#include <thread>

#include "common/address.h"
#include "common/files.h"
#include "common/log.h"
#include "plugins/bso/bso_outbound.h"
#include "plugins/support/plugin_services.h"
#include "tessera/outbound.h"
#include "tessera/plugin.h"

using namespace tessera;

namespace {

ConsoleService console = nullptr;

// How long the end of a run waits for busy links before it leaves their
// lines in the queue for the next run.
constexpr int final_attempts = 10;
constexpr auto attempt_pause = std::chrono::seconds(1);

// Requests go into the queue file at once and reach the flow files in
// batches: a ".bsy" is taken once per link and batch instead of once per
// file. A batch is written when its oldest line has waited this long, when
// it holds `batch_lines` lines (a fast toss would otherwise gather thousands,
// all read back at once), after the toss and at the end of the run. While
// lines wait for busy links, only the age counts: each batch reads them again.
constexpr auto batch_age = std::chrono::seconds(1);
constexpr size_t batch_lines = 512;
std::optional<std::chrono::steady_clock::time_point> batch_started;
size_t lines_in_batch = 0;
bool links_waiting = false;

void write_batch(HostConfig& config) {
    bool ok = true;
    const size_t still_waiting = bso::flush_queue(config, plugin::log(), ok);
    batch_started.reset();
    lines_in_batch = 0;
    links_waiting = still_waiting > 0;
    // Lines of busy links are tried again with the next batch.
    if (links_waiting) batch_started = std::chrono::steady_clock::now();
}

}  // namespace

TESSERA_EXPORT void id(PluginRecord* record) {
    if (record == nullptr) return;
    record->name = "BSO 1.00";
    record->description = "Outbound for BinkleyTerm-style mailers (binkd)";
    record->version = 0x100;
    record->lowest_level = 0xB500;
    record->highest_level = 0xB5FF;
    record->notice = "Flow files with .bsy locking";
}

TESSERA_EXPORT void vinit(ConsoleService service) { console = service; }

TESSERA_EXPORT void bso_getdirectory(ConfigLines&, HostConfig& config, const OutboundRequest&, std::string& result) {
    result = bso::tic_directory(config);
    if (!make_path(result)) plugin::log().write("!BSO.DLL: Unable create " + result);
}

TESSERA_EXPORT void bso_addtoqueue(ConfigLines&, HostConfig& config, const OutboundRequest& request,
                                   std::string& result) {
    result.clear();
    if (request.link.address.zone == 0) {
        plugin::log().write("!BSO.DLL: Address of link is unknown!");
        return;
    }
    if (config.outbound_dir.empty()) {
        plugin::log().write("!BSO.DLL: No outbound directory");
        return;
    }
    std::vector<std::string> lines;
    for (const auto& path : request.files) {
        if (!path.empty()) lines.push_back(bso::flow_line(request.mode, path));
    }
    if (lines.empty()) return;
    const std::string flow = bso::flow_file(config, to_fido(request.link.address), request.link.route);
    plugin::log().write("*BSO.DLL: " + address_to_text(request.link.address) + " <- " + lines.front() +
                          (lines.size() > 1 ? " ..." : ""));
    bso::append_to_queue(config, plugin::log(), flow, lines);
    const auto now = std::chrono::steady_clock::now();
    if (!batch_started) batch_started = now;
    lines_in_batch += lines.size();
    if (now - *batch_started >= batch_age || (!links_waiting && lines_in_batch >= batch_lines)) write_batch(config);
}

TESSERA_EXPORT void aftertoss(ConfigLines&, HostConfig& config) {
    if (!config.outbound_dir.empty()) write_batch(config);
}

TESSERA_EXPORT void beforework(ConfigLines&, HostConfig& config) {
    if (config.outbound_dir.empty()) return;
    bool ok = true;
    bso::flush_queue(config, plugin::log(), ok);
}

TESSERA_EXPORT void afterwork(ConfigLines&, HostConfig& config) {
    if (config.outbound_dir.empty()) return;
    bool ok = true;
    size_t waiting = bso::flush_queue(config, plugin::log(), ok);
    for (int attempt = 1; waiting > 0 && ok && attempt < final_attempts; ++attempt) {
        std::this_thread::sleep_for(attempt_pause);
        waiting = bso::flush_queue(config, plugin::log(), ok);
    }
    if (waiting > 0) {
        plugin::log().write("!BSO.DLL: " + std::to_string(waiting) + " line(s) wait in " + bso::queue_file(config) +
                              " for busy links");
    }
    batch_started.reset();
    lines_in_batch = 0;
    links_waiting = false;
}
