// Placing incoming files: the guarded move or copy of the toss. A file that
// is already at the destination is replaced only when the sender's link has
// "+R"; the TIC's Replaces mask then takes older files with it, and the
// replacement guard (the log calls it "Cuttle(tm)") refuses masks that would
// match a whole directory. Every refusal and failure is logged in a fixed
// wording ending with the count of open handles.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "host/toss/name_index.h"
#include "platform/fs.h"

namespace tessera {

class Log;
struct HostConfig;
struct LinkRecord;

// How one file is placed.
struct PlaceOptions {
    std::string replaces;                // mask of older files the placed one replaces (a TIC's Replaces)
    const LinkRecord* sender = nullptr;  // its "+R" allows replacing; none: an existing file is never replaced
    bool keep_source = false;            // a copy: the source stays
    bool overwrite = false;              // no look at the destination: a file there is overwritten
};

enum class PlaceResult { placed, failed };

// Deletes the files in `directory` that `mask` matches, except the file
// `placed_name` just placed there, unless the guard refuses the mask.
void replace_matching(Log& log, const HostConfig& config, const std::string& directory, const std::string& mask,
                      const std::string& placed_name);
// The rule for a mask with wildcards: at least three literal characters, and
// not matching every other file of a directory that holds more than one.
// A refused mask is logged.
bool replaces_mask_allowed(Log& log, const std::string& directory, const std::string& mask,
                           const std::string& placed_name);

// Places files for one run. Whether a fileecho directory already holds a
// name in another case is asked of an index of its names (name_index.h),
// which the run keeps for the next one.
class FilePlacer {
public:
    FilePlacer(Log& log, const HostConfig& config);

    // Moves (or copies) `source` to `destination`. A copy never leaves a
    // partial destination; a move across file systems copies, verifies the
    // size and only then deletes the source.
    PlaceResult place(const std::string& source, const std::string& destination, const PlaceOptions& options);
    // Keeps what the run learnt of its directories for the next run.
    void finish() { names_.save(); }

private:
    bool place_steps(std::string source, const std::string& destination, const PlaceOptions& options);
    bool copy_through_temporary(const std::string& source, const std::string& destination, uint64_t source_size);
    Log& log_;
    const HostConfig& config_;
    NameIndex names_;
};

}  // namespace tessera
