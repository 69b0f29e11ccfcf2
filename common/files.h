// Checked files: text and record handles whose every failure is reported in
// the log in a fixed wording, the count of open handles, deletion and path
// creation.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tessera {

class Log;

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

// The count of open handles: process-wide, one per deliverable.
uint16_t& open_file_count();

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

}  // namespace tessera
