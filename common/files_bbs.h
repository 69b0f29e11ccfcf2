// The description files of a fileecho directory (FILES.BBS and the like).
// An entry line is the file name left-justified to 12 columns, a blank and
// the first description line; each further description line is indented past
// the continuation column. When reading, a line starts an entry when its
// first word ends before that column, and continues the current entry
// otherwise. The toss (removing old entries, appending new ones), the
// file-find robot and the file lists share these rules.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

namespace tessera {

struct FilesBbsLine {
    enum class Kind { blank, entry, continuation };
    Kind kind = Kind::blank;
    std::string name;  // entry: its first word
    std::string text;  // entry: the rest of the line; continuation: the line; both trimmed
};

// Classifies one line read from a description file.
FilesBbsLine classify_files_bbs_line(std::string_view line, unsigned long_desc_pos);

// The lines of a new entry (each ended by CR LF): the name cut or padded to
// 12 characters, a blank and the first description line, then one line of
// long_desc_pos + 1 blanks for each further one. No description gives the
// entry line with nothing after the name.
std::string files_bbs_entry(std::string_view file, const std::vector<std::string>& description,
                            unsigned long_desc_pos);

struct FilesBbsEntry {
    std::string name;
    std::vector<std::string> description;
};

// Streams the entries of a description file. Lines before the first entry
// and blank lines are passed over; a line longer than the limit is cut, and
// an entry keeps at most max_description lines, so a hostile file costs
// bounded memory per entry.
class FilesBbsReader {
public:
    static constexpr size_t default_max_line = 4096;
    static constexpr size_t default_max_description = 255;

    FilesBbsReader(TextHandle& handle, unsigned long_desc_pos, size_t max_line = default_max_line,
                   size_t max_description = default_max_description);

    // The next entry; false at the end of the file.
    bool next(FilesBbsEntry& entry);

private:
    bool read_classified(FilesBbsLine& line);

    TextHandle& handle_;
    unsigned long_desc_pos_;
    size_t max_line_;
    size_t max_description_;
    bool have_pending_ = false;
    FilesBbsLine pending_;
};

// True when a line of a description file belongs to the entry of `file`
// (compared without regard to case). Feed it every line in order: it keeps
// whether the previous entry line named the file, so the continuation lines
// that follow are claimed too.
class FilesBbsEntryMatcher {
public:
    FilesBbsEntryMatcher(std::string_view file, unsigned long_desc_pos);
    bool claims(std::string_view line);

private:
    std::string file_upper_;
    unsigned long_desc_pos_;
    bool inside_ = false;
};

}  // namespace tessera
