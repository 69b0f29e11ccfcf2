// Checked files. Every open, close, copy and delete of the system goes through
// here so that failures reach the log in one fixed wording and the count of
// held handles stays right (copy failures print it as "[Open: n]").
//
// A line is written with one write call (text and CR LF together), so lines
// appended to the shared log by several modules never interleave, and a handle
// that is dropped without a close loses nothing. A write error is also kept
// and reported by the close.
#include "common/paths.h"
#include "common/files.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "common/link_flags.h"
#include "platform/system.h"
#include "tessera/host_config.h"

namespace tessera {
namespace {

constexpr size_t text_block = 64 * 1024;

// The platform's number of the last failure; EIO when it gave none.
int error_number() {
    const int error = platform::last_error();
    return error != 0 ? error : 5;
}

std::string open_tag() {
    return " [Open: " + std::to_string(open_file_count()) + "]";
}

void count_open() {
    ++open_file_count();
}

void count_close() {
    if (open_file_count() > 0) --open_file_count();
}

std::string already_open_message(const std::string& name, HandleState state) {
    const char* how = state == HandleState::reading   ? "reading"
                      : state == HandleState::writing ? "writing"
                                                      : "reading and writing";
    return "!File " + name + " already open for " + how + ", send message to author!!";
}

// Opens `name`; when that fails and `create_missing` is set, creates it empty
// (never truncating a file that is there) and opens it again.
bool open_or_create(platform::File& file, const std::string& name, platform::File::Mode mode, bool create_missing) {
    if (file.open(name, mode, false)) return true;
    if (!create_missing) return false;
    platform::File maker;
    if (!maker.open(name, platform::File::Mode::append, true)) return false;
    maker.close();
    return file.open(name, mode, false);
}

bool open_text_raw(TextHandle& handle, const std::string& name, TextMode mode, bool create_missing) {
    if (!name.empty()) handle.name = name;
    platform::File file;
    bool ok = false;
    switch (mode) {
    case TextMode::read:
        ok = open_or_create(file, handle.name, platform::File::Mode::read, create_missing);
        break;
    case TextMode::rewrite:
        ok = file.open(handle.name, platform::File::Mode::write_truncate, true);
        break;
    case TextMode::append:
        ok = file.open(handle.name, platform::File::Mode::append, create_missing);
        break;
    }
    if (!ok) return false;
    handle.file = std::move(file);
    handle.state = mode == TextMode::read ? HandleState::reading : HandleState::writing;
    handle.buffer.clear();
    handle.buffer_pos = 0;
    handle.at_eof = false;
    handle.error = 0;
    count_open();
    return true;
}

// Closes and, with `erase`, makes the file writable and removes it.
// The descriptor is gone afterwards whatever happens, so the handle is closed
// and the count goes down; the result is the error number, 0 for none.
int finish_text(TextHandle& handle, bool erase) {
    int error = handle.error;
    if (!handle.file.close() && error == 0) error = error_number();
    if (erase && error == 0) {
        platform::make_writable(handle.name);
        if (!platform::remove_file(handle.name)) error = error_number();
    }
    handle.state = HandleState::closed;
    handle.buffer.clear();
    handle.buffer_pos = 0;
    handle.at_eof = false;
    handle.error = 0;
    count_close();
    return error;
}

// The names in the directories files are placed in, so that a large
// fileecho directory is not listed again for every file placed in it. A
// listing serves while the directory's stamp is the one last seen; the
// placements of this process add their names and take the new stamp. A name
// the listing holds is looked at again before it is believed.
class PlacedDirectories {
public:
    // `stamp` is what the directory looks like now.
    std::optional<std::string> find(const std::string& directory, const platform::FileInfo& stamp,
                                    const std::string& name) {
        auto found = known_.find(directory);
        if (found == known_.end() || !same_stamp(found->second.stamp, stamp)) {
            if (known_.size() >= max_directories) known_.clear();
            Known fresh{stamp, {}};
            for (const auto& entry :
                 platform::find_files(join_path(directory, "*"), platform::search_hidden | platform::search_directories))
                fresh.names.emplace(folded(entry.name), entry.name);
            found = known_.insert_or_assign(directory, std::move(fresh)).first;
        }
        const auto name_found = found->second.names.find(folded(name));
        if (name_found == found->second.names.end()) return std::nullopt;
        const std::string path = join_path(directory, name_found->second);
        if (platform::exists(path)) return path;
        known_.erase(found);
        return platform::find_name_nocase(directory, name);
    }

    void added(const std::string& directory, const std::string& name) {
        const auto found = known_.find(directory);
        if (found == known_.end()) return;
        const auto stamp = platform::stat_path(directory);
        if (!stamp) {
            known_.erase(found);
            return;
        }
        found->second.stamp = *stamp;
        found->second.names.insert_or_assign(folded(name), name);
    }

private:
    static constexpr size_t max_directories = 64;
    struct Known {
        platform::FileInfo stamp;
        std::unordered_map<std::string, std::string> names;  // folded name -> name on disk
    };
    std::unordered_map<std::string, Known> known_;

    static std::string folded(const std::string& name) {
        std::string text = name;
        for (auto& c : text) c = platform::fold_case(c);
        return text;
    }
    static bool same_stamp(const platform::FileInfo& a, const platform::FileInfo& b) {
        return platform::same_file(a, b) && a.mtime == b.mtime && a.mtime_ns == b.mtime_ns && a.size == b.size;
    }
};

PlacedDirectories& placed_directories() {
    static PlacedDirectories directories;
    return directories;
}

// Looks `name` up in `directory` (as `stamp` shows it now) without regard
// to case: the exact name first, then the names the directory held when it
// was last seen.
std::optional<std::string> existing_in(const std::string& directory, const platform::FileInfo& stamp,
                                       const std::string& name) {
    const std::string exact = join_path(directory, name);
    if (platform::exists(exact)) return exact;
    return placed_directories().find(directory, stamp, name);
}

bool copy_file_steps(Log& log, const HostConfig& config, std::string source, const std::string& destination, std::string mask,
                     bool move, bool no_exist_check, const LinkRecord& link);

}  // namespace

uint16_t& open_file_count() {
    static uint16_t count = 0;
    return count;
}

bool& copy_failed() {
    static bool failed = false;
    return failed;
}

bool open_text(Log& log, TextHandle& handle, const std::string& name, TextMode mode, bool create_missing) {
    platform::clear_error();
    if (handle.state != HandleState::closed) {
        log.write(already_open_message(name.empty() ? handle.name : name, handle.state));
        return false;
    }
    const bool ok = open_text_raw(handle, name, mode, create_missing);
    platform::clear_error();
    return ok;
}

bool open_text_quiet(TextHandle& handle, const std::string& name, TextMode mode, bool create_missing) {
    platform::clear_error();
    if (handle.state != HandleState::closed) return false;
    const bool ok = open_text_raw(handle, name, mode, create_missing);
    platform::clear_error();
    return ok;
}

bool close_text(Log& log, TextHandle& handle, bool erase) {
    platform::clear_error();
    if (handle.state == HandleState::closed) {
        log.write("!File already closed, send message to author!!");
        return false;
    }
    const int error = finish_text(handle, erase);
    platform::clear_error();
    if (error != 0) {
        log.write("!Error closing file #" + std::to_string(error));
        return false;
    }
    return true;
}

bool close_text_quiet(TextHandle& handle) {
    platform::clear_error();
    if (handle.state == HandleState::closed) return false;
    const int error = finish_text(handle, false);
    platform::clear_error();
    return error == 0;
}

bool read_line(TextHandle& handle, std::string& line) {
    line.clear();
    if (handle.state != HandleState::reading && handle.state != HandleState::reading_writing) return false;
    bool any = false;
    for (;;) {
        if (handle.buffer_pos < handle.buffer.size()) {
            any = true;
            const size_t newline = handle.buffer.find('\n', handle.buffer_pos);
            if (newline != std::string::npos) {
                line.append(handle.buffer, handle.buffer_pos, newline - handle.buffer_pos);
                handle.buffer_pos = newline + 1;
                break;
            }
            line.append(handle.buffer, handle.buffer_pos, std::string::npos);
            handle.buffer_pos = handle.buffer.size();
        }
        if (handle.at_eof) break;
        handle.buffer.resize(text_block);
        const int64_t got = handle.file.read(handle.buffer.data(), text_block);
        handle.buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
        handle.buffer_pos = 0;
        if (got <= 0) handle.at_eof = true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

bool write_text(TextHandle& handle, std::string_view text) {
    if (handle.state != HandleState::writing && handle.state != HandleState::reading_writing) return false;
    if (handle.file.write(text.data(), text.size())) return true;
    if (handle.error == 0) handle.error = error_number();
    return false;
}

bool write_line(TextHandle& handle, std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 2);
    whole.append(line);
    whole.append("\r\n");
    return write_text(handle, whole);
}

bool open_records(Log& log, RecordHandle& handle, const std::string& name, RecordMode mode,
                  uint16_t record_size, bool create_missing) {
    platform::clear_error();
    if (handle.state != HandleState::closed) {
        log.write(already_open_message(name.empty() ? handle.name : name, handle.state));
        return false;
    }
    if (!name.empty()) handle.name = name;
    platform::File file;
    bool ok = false;
    HandleState state = HandleState::reading_writing;
    switch (mode) {
    case RecordMode::read:
        ok = open_or_create(file, handle.name, platform::File::Mode::read, create_missing);
        state = HandleState::reading;
        break;
    case RecordMode::update:
        // Records written to an existing file are appended; a missing file is
        // always created.
        if (file.open(handle.name, platform::File::Mode::read_write, false)) {
            ok = file.seek_end();
        } else {
            ok = open_or_create(file, handle.name, platform::File::Mode::read_write, true);
        }
        break;
    case RecordMode::rewrite:
        ok = file.open(handle.name, platform::File::Mode::read_write, true) && file.truncate(0);
        break;
    }
    platform::clear_error();
    if (!ok) return false;
    handle.file = std::move(file);
    handle.state = state;
    handle.record_size = record_size == 0 ? 1 : record_size;
    count_open();
    return true;
}

bool close_records(Log& log, RecordHandle& handle, bool erase) {
    platform::clear_error();
    if (handle.state == HandleState::closed) {
        log.write("!File already closed, send message to author!!");
        return false;
    }
    int error = 0;
    if (!handle.file.close()) error = error_number();
    if (erase && error == 0) {
        platform::make_writable(handle.name);
        if (!platform::remove_file(handle.name)) error = error_number();
    }
    handle.state = HandleState::closed;
    count_close();
    platform::clear_error();
    if (error != 0) {
        log.write("!Error in FClose: " + std::to_string(error));
        return false;
    }
    return true;
}

size_t read_records(RecordHandle& handle, void* buffer, size_t count) {
    if (handle.state != HandleState::reading && handle.state != HandleState::reading_writing) return 0;
    const size_t wanted = count * handle.record_size;
    auto* out = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < wanted) {
        const int64_t n = handle.file.read(out + got, wanted - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got / handle.record_size;
}

bool write_records(RecordHandle& handle, const void* buffer, size_t count) {
    if (handle.state != HandleState::writing && handle.state != HandleState::reading_writing) return false;
    return handle.file.write(buffer, count * handle.record_size);
}

bool delete_file(Log& log, const std::string& name) {
    // A directory cannot be opened as a file, so it is never deleted here.
    if (platform::is_directory(name)) return false;
    TextHandle handle;
    if (!open_text(log, handle, name, TextMode::read, false)) return false;
    return close_text(log, handle, true);  // makes it writable first
}

bool delete_matching(Log& log, const std::string& path) {
    if (path.find_first_of("*?") == std::string::npos) return delete_file(log, path);
    const std::string directory = directory_of(path);
    bool deleted = false;
    for (const auto& entry : platform::find_files(path, platform::search_hidden | platform::search_directories)) {
        if (delete_file(log, join_path(directory, entry.name))) deleted = true;
    }
    return deleted;
}

bool make_path(const std::string& path) {
    if (path.empty()) return false;
    std::string target = path;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    if (platform::is_directory(target)) return true;
    // Each prefix is checked by its own path, so the working directory is
    // never changed.
    bool ok = true;
    size_t pos = 0;
    while (ok) {
        const size_t slash = target.find('/', pos);
        const bool last = slash == std::string::npos;
        std::string prefix = last ? target : target.substr(0, slash + 1);
        pos = last ? target.size() : slash + 1;
        if (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
        if (!prefix.empty() && prefix != "/") {
            bool done = false;
            for (int attempt = 0; attempt < 4 && !done; ++attempt)
                done = platform::is_directory(prefix) || platform::make_directory(prefix);
            ok = done;
        }
        if (last) break;
    }
    return ok;
}

bool open_making_path(platform::File& file, const std::string& path, platform::File::Mode mode) {
    if (file.open(path, mode, true)) return true;
    const std::string directory = directory_of(path);
    return !directory.empty() && directory != "/" && make_path(directory) && file.open(path, mode, true);
}

void replace_matching(Log& log, const HostConfig& config, const std::string& directory, const std::string& mask) {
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
    for (const auto& entry : platform::find_files(join_path(directory, mask), platform::search_directories)) {
        const std::string path = join_path(directory, entry.name);
        if (delete_file(log, path))
            log.write("ICuttle(tm): Kill replace file: " + path);
        else
            log.write("!Cuttle(tm): Error killed replacing file: " + path);
    }
}

bool copy_file(Log& log, const HostConfig& config, const std::string& source, const std::string& destination, std::string mask,
               bool move, bool no_exist_check, const LinkRecord& link) {
    const bool ok = copy_file_steps(log, config, source, destination, std::move(mask), move, no_exist_check, link);
    if (!ok) copy_failed() = true;
    platform::clear_error();
    return ok;
}

namespace {

// Copies `source` into a hidden temporary file beside `destination`, checks
// its size and renames it over the destination, so the destination name
// never holds a partial file and a destination that is the source under
// another name keeps its data.
bool copy_through_temporary(Log& log, const HostConfig& config, const std::string& source, const std::string& destination,
                            const std::string& mask, uint64_t source_size) {
    RecordHandle input;
    if (!open_records(log, input, source, RecordMode::read, 1, false)) {
        log.write("!Unable open source file: " + source + open_tag());
        return false;
    }
    replace_matching(log, config, directory_of(destination), mask);
    const std::string temporary =
        join_path(directory_of(destination), "." + name_of(destination) + "." + random_text(6) + ".tmp");
    RecordHandle output;
    if (!open_records(log, output, temporary, RecordMode::rewrite, 1, true)) {
        log.write("!Unable creation destination file: " + destination + open_tag());
        close_records(log, input, false);
        return false;
    }
    close_records(log, input, false);
    close_records(log, output, false);
    const auto copied = platform::copy_contents(source, temporary) ? platform::stat_path(temporary) : std::nullopt;
    if (!copied || copied->size != source_size || !platform::rename_file(temporary, destination)) {
        platform::remove_file(temporary);
        log.write("!Error copying files! Disk full?" + open_tag());
        return false;
    }
    return true;
}

bool copy_file_steps(Log& log, const HostConfig& config, std::string source, const std::string& destination, std::string mask,
                     bool move, bool no_exist_check, const LinkRecord& link) {
    if (source.size() == 255) log.write("ILength of source path maybe force cut to 255 symbol");
    if (destination.size() == 255) log.write("ILength of destination path maybe force cut to 255 symbol");
    log.write("*Copying file to " + destination);

    const auto memory = platform::free_memory();
    if (memory && *memory < 32768) {
        log.write("!Low Memory: " + std::to_string(*memory) + ", copy stopped!" + open_tag());
        return false;
    }

    // A name from outside may differ in case from the file on disk.
    auto source_info = platform::stat_path(source);
    if (!source_info) {
        const std::string source_dir = directory_of(source);
        if (auto found = platform::find_name_nocase(source_dir.empty() ? "." : source_dir, name_of(source))) {
            source = *found;
            source_info = platform::stat_path(source);
        }
    }
    if (!source_info) {
        log.write("!Unable open file " + source + open_tag());
        return false;
    }
    const auto refuse_itself = [&] {
        log.write("!Impossible to copy the file in itself! " + open_tag());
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
    if (!no_exist_check)
        existing = target_dir_info ? existing_in(search_dir, *target_dir_info, name_of(destination)) : std::nullopt;
    const auto existing_info = existing ? platform::stat_path(*existing) : std::nullopt;
    if (existing_info && platform::same_file(*existing_info, *source_info)) return refuse_itself();

    if (!no_exist_check && existing) {
        RecordHandle probe;
        if (open_records(log, probe, target_dir.empty() ? name_of(*existing) : *existing, RecordMode::read, 1,
                         false)) {
            if (!contains_nocase(link_flags_text(link.flags), "+R"))
                mask.clear();
            else if (mask.empty())
                mask = name_of(destination);
            close_records(log, probe, false);
            if (mask.empty()) {
                log.write(
                          "!Destination file already exist, but replace disabled. File not copyed! " + open_tag());
                return false;
            }
        }
    }

    if (source_info->directory) {
        log.write("!Unable open source file: " + source + open_tag());
        return false;
    }

    if (config.use_rename && move && target_dir_info && target_dir_info->device == source_info->device) {
        if (!platform::readable(source)) {
            log.write("!Error open " + source + open_tag());
            return false;
        }
        replace_matching(log, config, target_dir, mask);
        if (platform::rename_file(source, destination)) {
            placed_directories().added(search_dir, name_of(destination));
            return true;
        }
        // Another mount of the same file system also refuses a rename: copy.
        mask.clear();
    }

    if (!copy_through_temporary(log, config, source, destination, mask, source_info->size)) return false;
    placed_directories().added(search_dir, name_of(destination));

    const auto placed = platform::stat_path(destination);
    if (!placed || placed->hidden) {
        log.write("!Unable copying file to " + destination + open_tag());
        return false;
    }

    if (move) {
        // The source goes only when the copy holds all of it.
        RecordHandle input;
        if (!open_records(log, input, source, RecordMode::read, 1, false)) return false;
        const auto size = input.file.size();
        const bool complete = size && *size == placed->size;
        if (!close_records(log, input, complete)) return false;
        return complete;
    }
    return true;
}

}  // namespace

}  // namespace tessera
