// What a toss shows while it runs: the console lines of the phase and the
// record handed to the toss hooks (the progress screen is one of them), kept
// up to date with the TIC at hand and the counters of the run. The decisions
// about each TIC are the run's; this only shows them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/plugin_host.h"
#include "tessera/host_config.h"
#include "tessera/plugin.h"
#include "tic/tic.h"

namespace tessera {

// The counters of one run, shown to the hooks and in the statistics.
struct TossCounts {
    int32_t files_placed = 0;
    int32_t duplicates = 0;
    int32_t transit = 0;  // no step of the toss counts transit files or carbon notifies
    int32_t carbon = 0;
    int32_t passthrough = 0;
    int32_t bad = 0;
    int32_t exports = 0;
};

// The statistics at the end of a run: a heading and one row per counter.
struct TossStatistics {
    std::string heading;
    std::vector<std::string> rows;
};
TossStatistics toss_statistics(size_t tics, const TossCounts& counts);

class TossScreen {
public:
    // `counts` are the run's; every hook call shows them as they are then.
    TossScreen(ConfigLines& lines, HostConfig& config, const PluginHost& plugins, const TossCounts& counts)
        : lines_(lines), config_(config), plugins_(plugins), counts_(counts) {}

    void starting();                   // the phase begins
    void reading_tics();               // the TICs of the inbound are listed
    void tic_listed(size_t count);     // one more TIC: the running count
    void tics_listed(size_t count);
    void reading_dupebase();
    void dupebase_read(bool ok);
    // The totals of the first pass; the toss_beforetoss hooks.
    void begin(int32_t tics, int64_t bytes);

    // The hooks for the TIC at hand, `name` as it stands in the inbound.
    void before_tic(const std::string& name, const TicRecord& tic, const std::string& action);
    void update(const std::string& name, const TicRecord& tic, const std::string& action, uint8_t check_result);
    void after_tic(const std::string& name, const TicRecord& tic);

    void clear();
    void show(const TossStatistics& statistics);

private:
    void fill(const std::string& name, const TicRecord& tic, const std::string& action, uint8_t check_result);

    ConfigLines& lines_;
    HostConfig& config_;
    const PluginHost& plugins_;
    const TossCounts& counts_;
    TossInfo info_;  // one record for the whole run: the progress screen keeps its own counts in it
};

}  // namespace tessera
