// The toss phase: every TIC of the inbound is read, checked against the
// configuration and then placed (file into its fileecho, TIC into the
// announce directory, passed on to the links), set aside as a duplicate, left
// waiting for its file, or moved with a reason line into the bad directory.
//
// Each TIC is handled with the interruption signals deferred, and every move
// is a rename within the node, so a run that is stopped at any point leaves
// each file either placed, set aside or still in the inbound, never twice.
#pragma once
#include <functional>

#include "host/outbound.h"
#include "host/plugin_host.h"
#include "host/toss/check.h"
#include "tic/tic.h"
#include "tessera/host_config.h"

namespace tessera {

// Later steps of the toss, handed in by the caller; a step left empty does
// nothing (an unknown fileecho then takes the bad path).
struct TossSteps {
    // Creates an unknown fileecho that a configured link sent; true when the
    // fileecho now exists.
    std::function<bool(ConfigLines& lines, HostConfig& config, const TicRecord& tic)> create_fileecho;
    // Adds a placed file to an archive and updates its description file;
    // false when one of its copies failed.
    std::function<bool(ConfigLines& lines, HostConfig& config, TicRecord& tic, const FileEchoRecord& fileecho)>
        placed_file;
};

// The toss phase (run between the beforetoss and aftertoss hooks).
void toss_files(ConfigLines& lines, HostConfig& config, const PluginHost& plugins, const Outbound& outbound,
                const TossSteps& steps = {});

}  // namespace tessera
