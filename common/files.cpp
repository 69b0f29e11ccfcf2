// Checked files. Every open, close and delete of the system goes through
// here so that failures reach the log in one fixed wording and the count of
// held handles stays right (the toss's copy failures print it as "[Open: n]").
//
// A line is written with one write call (text and CR LF together), so lines
// appended to the shared log by several modules never interleave, and a handle
// that is dropped without a close loses nothing. A write error is also kept
// and reported by the close.
#include "common/paths.h"
#include "common/files.h"

#include "common/log.h"
#include "common/text.h"
#include "platform/system.h"

namespace tessera {
namespace {

constexpr size_t text_block = 64 * 1024;

// The platform's number of the last failure; EIO when it gave none.
int error_number() {
    const int error = platform::last_error();
    return error != 0 ? error : 5;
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

}  // namespace

uint16_t& open_file_count() {
    static uint16_t count = 0;
    return count;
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

}  // namespace tessera
