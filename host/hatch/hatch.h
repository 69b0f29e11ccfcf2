// HATCH: puts a local file into a fileecho as if it had arrived. The file is
// copied into the inbound under its own name, a TIC from this node for the
// fileecho is written beside it, and the hatch list (hatchit.dat in the
// configuration directory) names both, so the next toss lets the TIC through
// without a link's password, places the file, announces it and sends it to
// every link of the fileecho.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "tessera/host_config.h"

namespace tessera {

struct HatchRequest {
    std::string area;
    std::string file;         // path of the local file
    std::string description;  // may be empty
};

// The command line split into the hatch's words and the rest.
struct HatchArguments {
    bool requested = false;                // "HATCH" stands as an argument of its own
    std::optional<HatchRequest> request;   // none when the fileecho or the file is missing
    std::vector<std::string> rest;         // every other argument, in order
};

// Finds "HATCH" (any case) among `args` (without the program's path) and
// takes the fileecho, the file and the optional description after it; a
// third word that is a phase word (SCAN, ANNOUNCE, TOSS) is no description.
// -CONFIG and its directory are never hatch words. The hatch's words do not
// appear in `rest`, so they never count as phase or command words.
HatchArguments split_hatch_arguments(const std::vector<std::string>& args);

struct HatchResult {
    bool ok = false;
    std::string message;  // one line for the console: what was done, or why nothing was
};

// Hatches the file. Nothing is changed unless everything is: a missing file,
// an unknown fileecho, an unsafe name or a name already waiting in the
// inbound are refused before anything is written, and a write that fails
// takes back what was written before it. The new entry is also added to
// config.hatch_list, so a toss in the same run takes it.
HatchResult hatch_file(HostConfig& config, Log& log, const HatchRequest& request);

}  // namespace tessera
