// Checked files: text and record handles whose every failure is reported in
// the log in a fixed wording, the count of open handles, path creation, and
// the guarded copy that places incoming files (with the replacement guard
// that the log calls "Cuttle(tm)").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tessera {

class Log;
struct HostConfig;
struct LinkRecord;

enum class HandleState { closed, reading, writing, reading_writing };

// A file read and written line by line. Lines end with CR LF when written;
// reading accepts CR LF and LF alone.
struct TextHandle {
    std::string name;
    HandleState state = HandleState::closed;
    platform::File file;
    std::string buffer;   // read-ahead
    size_t buffer_pos = 0;
    bool at_eof = false;
    int error = 0;        // first failed write, reported again when the handle is closed
};

// A file of fixed-size records.
struct RecordHandle {
    std::string name;
    HandleState state = HandleState::closed;
    platform::File file;
    uint16_t record_size = 1;
};

enum class TextMode { read, rewrite, append };
enum class RecordMode { read, update, rewrite };

// Process-wide counters, one per deliverable.
uint16_t& open_file_count();
bool& copy_failed();

bool open_text(Log& log, TextHandle& handle, const std::string& name, TextMode mode, bool create_missing);
bool open_text_quiet(TextHandle& handle, const std::string& name, TextMode mode, bool create_missing);
bool close_text(Log& log, TextHandle& handle, bool erase);
bool close_text_quiet(TextHandle& handle);
// Reads one line without its line end; false at the end of the file.
bool read_line(TextHandle& handle, std::string& line);
bool write_line(TextHandle& handle, std::string_view line);   // adds CR LF
bool write_text(TextHandle& handle, std::string_view text);   // as it stands

bool open_records(Log& log, RecordHandle& handle, const std::string& name, RecordMode mode,
                  uint16_t record_size, bool create_missing);
bool close_records(Log& log, RecordHandle& handle, bool erase);
// Reads up to `count` records; returns the number of whole records read.
size_t read_records(RecordHandle& handle, void* buffer, size_t count);
bool write_records(RecordHandle& handle, const void* buffer, size_t count);

bool delete_file(Log& log, const std::string& name);
// Deletes every file matching the mask in the last path component.
bool delete_matching(Log& log, const std::string& path);
// Creates every missing directory of `path`; the working directory is restored.
bool make_path(const std::string& path);
// Opens `path` with a writing `mode`, creating the file; its directory is
// made only when the first try shows it missing.
bool open_making_path(platform::File& file, const std::string& path, platform::File::Mode mode);
// Deletes the files in `directory` that `mask` matches, unless the guard
// refuses a mask that would match a whole directory.
void replace_matching(Log& log, const HostConfig& config, const std::string& directory, const std::string& mask);
// Copies or moves `source` to `destination`; `link` decides about "+R". A
// copy never leaves a partial destination; a move across file systems copies,
// verifies the size and only then deletes the source. Failures set copy_failed().
bool copy_file(Log& log, const HostConfig& config, const std::string& source, const std::string& destination,
               std::string mask, bool move, bool no_exist_check, const LinkRecord& link);

}  // namespace tessera
