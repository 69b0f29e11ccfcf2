// Placing incoming files (see placement.h).
#include "host/toss/placement.h"

#include <algorithm>

#include "common/files.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/system.h"
#include "tessera/host_config.h"
#include "tic/tic.h"

namespace tessera {
namespace {

std::string open_tag() { return " [Open: " + std::to_string(open_file_count()) + "]"; }

}  // namespace

void replace_matching(Log& log, const HostConfig& config, const std::string& directory, const std::string& mask,
                      const std::string& placed_name) {
    if (config.replace_guard) {
        // A mask of stars alone matches every name just as "*.*" does.
        const bool all_stars = !mask.empty() && mask.find_first_not_of('*') == std::string::npos;
        if (mask.starts_with("*.") || mask.find("????????") != std::string::npos || all_stars) {
            log.write("!Cuttle(tm): *.* detected, replace skipped!");
            return;
        }
    } else {
        log.write("DCuttle(tm) disabled!");
    }
    // A mask is one name: with a "/" it would search another directory.
    if (mask.empty() || mask.find('/') != std::string::npos) return;
    if (!replaces_mask_allowed(log, directory, mask, placed_name)) return;
    for (const auto& entry : platform::find_files(join_path(directory, mask), platform::search_directories)) {
        // The file just placed is never among the files it replaces.
        if (entry.name == placed_name) continue;
        const std::string path = join_path(directory, entry.name);
        if (delete_file(log, path))
            log.write("ICuttle(tm): Kill replace file: " + path);
        else
            log.write("!Cuttle(tm): Error killed replacing file: " + path);
    }
}

bool replaces_mask_allowed(Log& log, const std::string& directory, const std::string& mask,
                           const std::string& placed_name) {
    if (mask.find_first_of("*?") == std::string::npos) return true;
    const auto literals = std::count_if(mask.begin(), mask.end(), [](char c) { return c != '*' && c != '?'; });
    if (literals < 3) {
        log.write("!Replaces mask " + mask + " refused: fewer than three literal characters, nothing replaced");
        return false;
    }
    // A mask that takes every other file of a fileecho holding more than one
    // is no replacement of an older version.
    size_t others = 0, matched = 0;
    for (const auto& entry : platform::find_files(join_path(directory, "*"))) {
        if (entry.name == placed_name) continue;
        ++others;
        if (platform::mask_matches(mask, entry.name)) ++matched;
    }
    if (others >= 2 && matched == others) {
        log.write("!Replaces mask " + mask + " refused: it matches every file of the fileecho, nothing replaced");
        return false;
    }
    return true;
}

// The indexes of names live beside the configuration.
FilePlacer::FilePlacer(Log& log, const HostConfig& config)
    : log_(log), config_(config), names_(config.config_dir.empty() ? std::string() : join_path(config.config_dir, "casenames.dat")) {}

PlaceResult FilePlacer::place(const std::string& source, const std::string& destination, const PlaceOptions& options) {
    const bool ok = place_steps(source, destination, options);
    platform::clear_error();
    return ok ? PlaceResult::placed : PlaceResult::failed;
}

// Copies `source` into a hidden temporary file beside `destination`, checks
// its size and renames it over the destination, so the destination name
// never holds a partial file and a destination that is the source under
// another name keeps its data.
bool FilePlacer::copy_through_temporary(const std::string& source, const std::string& destination,
                                        uint64_t source_size) {
    // The source is opened without following a link or waiting on a pipe.
    platform::File input;
    if (!input.open_regular(source)) {
        log_.write("!Unable open source file: " + source + open_tag());
        return false;
    }
    input.close();
    const std::string temporary =
        join_path(directory_of(destination), "." + name_of(destination) + "." + random_text(6) + ".tmp");
    RecordHandle output;
    if (!open_records(log_, output, temporary, RecordMode::rewrite, 1, true)) {
        log_.write("!Unable creation destination file: " + destination + open_tag());
        return false;
    }
    close_records(log_, output, false);
    // A TIC holds its link's password: a copy of it is no more readable
    // than 0600 or the original, whichever is tighter.
    const auto source_mode = platform::link_info(source);
    const uint32_t mode = is_tic_name(name_of(destination)) ? (source_mode ? source_mode->mode : 0) & 0600 : 0644;
    const auto copied = platform::copy_contents(source, temporary) && platform::set_mode(temporary, mode)
                            ? platform::stat_path(temporary)
                            : std::nullopt;
    if (!copied || copied->size != source_size || !platform::rename_file(temporary, destination)) {
        platform::remove_file(temporary);
        log_.write("!Error copying files! Disk full?" + open_tag());
        return false;
    }
    return true;
}

bool FilePlacer::place_steps(std::string source, const std::string& destination, const PlaceOptions& options) {
    if (source.size() == 255) log_.write("ILength of source path maybe force cut to 255 symbol");
    if (destination.size() == 255) log_.write("ILength of destination path maybe force cut to 255 symbol");
    log_.write("*Copying file to " + destination);

    const auto memory = platform::free_memory();
    if (memory && *memory < 32768) {
        log_.write("!Low Memory: " + std::to_string(*memory) + ", copy stopped!" + open_tag());
        return false;
    }

    // A name from outside may differ in case from the file on disk.
    auto source_info = platform::link_info(source);
    if (!source_info) {
        const std::string source_dir = directory_of(source);
        if (auto found = platform::find_name_nocase(source_dir.empty() ? "." : source_dir, name_of(source))) {
            source = *found;
            source_info = platform::link_info(source);
        }
    }
    if (!source_info) {
        log_.write("!Unable open file " + source + open_tag());
        return false;
    }
    // Only a regular file is placed: a link is not followed, a pipe or a
    // device is not read.
    if (!source_info->regular) {
        log_.write("!Unable open source file: " + source + open_tag());
        return false;
    }
    const auto refuse_itself = [&] {
        log_.write("!Impossible to copy the file in itself! " + open_tag());
        return false;
    };
    if (source == destination) return refuse_itself();

    const std::string target_dir = directory_of(destination);
    const std::string search_dir = target_dir.empty() ? "." : target_dir;
    auto target_dir_info = platform::stat_path(search_dir);
    if (!target_dir_info || !target_dir_info->directory) {
        make_path(search_dir);
        target_dir_info = platform::stat_path(search_dir);
    }

    // However the two names are spelled, one file is never copied onto itself.
    std::optional<std::string> existing = destination;
    if (!options.overwrite)
        existing = target_dir_info ? names_.find(search_dir, name_of(destination)) : std::nullopt;
    const auto existing_info = existing ? platform::stat_path(*existing) : std::nullopt;
    if (existing_info && platform::same_file(*existing_info, *source_info)) return refuse_itself();

    std::string mask = options.replaces;
    if (!options.overwrite && existing) {
        RecordHandle probe;
        if (open_records(log_, probe, target_dir.empty() ? name_of(*existing) : *existing, RecordMode::read, 1,
                         false)) {
            if (options.sender == nullptr || !options.sender->flags.may_replace)
                mask.clear();
            else if (mask.empty())
                mask = name_of(destination);
            close_records(log_, probe, false);
            if (mask.empty()) {
                log_.write("!Destination file already exist, but replace disabled. File not copyed! " + open_tag());
                return false;
            }
        }
    }

    const bool move = !options.keep_source;
    if (config_.use_rename && move && target_dir_info && target_dir_info->device == source_info->device) {
        if (!platform::readable(source)) {
            log_.write("!Error open " + source + open_tag());
            return false;
        }
        if (platform::rename_file(source, destination)) {
            names_.added(search_dir, name_of(destination));
            // Older files go only once the new one is in place.
            replace_matching(log_, config_, search_dir, mask, name_of(destination));
            return true;
        }
        // Another mount of the same file system also refuses a rename: copy.
    }

    if (!copy_through_temporary(source, destination, source_info->size)) return false;
    names_.added(search_dir, name_of(destination));
    replace_matching(log_, config_, search_dir, mask, name_of(destination));

    const auto placed = platform::stat_path(destination);
    if (!placed || placed->hidden) {
        log_.write("!Unable copying file to " + destination + open_tag());
        return false;
    }

    if (move) {
        // The source goes only when the copy holds all of it.
        RecordHandle input;
        if (!open_records(log_, input, source, RecordMode::read, 1, false)) return false;
        const auto size = input.file.size();
        const bool complete = size && *size == placed->size;
        if (!close_records(log_, input, complete)) return false;
        return complete;
    }
    return true;
}

}  // namespace tessera
