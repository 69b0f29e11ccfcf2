// TIC files: the text control file that travels with every file of a
// fileecho.
//
// A TIC is lines of "Keyword value" ending in CR LF (LF alone is accepted).
// Keywords are matched without regard to case; unknown ones are ignored. A
// value is either the second word of the line (words are separated by blanks
// and control characters) or the line from a fixed column on, untrimmed, so
// "Desc  x" keeps one leading blank. Lines are cut at 255 characters when
// read. Everything in a TIC is hostile: names from FILE, REPLACES and AREA
// that could act as paths are refused as "Strange filename".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "tessera/host_config.h"

namespace tessera {

class Log;

// One Path line: "Path <address> <time> <five date words> [<zone>] <rest>".
struct PathEntry {
    FidoAddress address;
    std::string time;  // seconds since 1970 as the sender wrote them
    std::string date;  // five words joined by single blanks
    std::string zone;  // the word after the date when it holds "UTC", upper-cased; else empty
    std::string rest;  // the rest of the line
};

// One parsed TIC; an empty text stands for an absent field.
struct TicRecord {
    std::string area;
    std::string area_desc;
    std::string file;
    std::string full_name;
    std::string crc = "FFFFFFFF";
    std::string magic;
    std::string replaces;
    std::string desc;
    std::vector<std::string> ldesc;
    int32_t size = -1;   // the real size of the file in the inbound once FILE is known
    int32_t date = -1;
    int32_t release = -1;
    std::string author;
    std::string source;
    std::string app;
    std::optional<AddressItem> origin;
    std::optional<AddressItem> from;
    std::optional<AddressItem> dest;
    std::optional<std::vector<std::string>> via;  // created by the first VIA line
    std::vector<PathEntry> path;
    std::vector<AddressItem> seen_by;
    std::string pw;
    std::string pgp;
    bool receipt_request = false;
    // The SIZE value as the sender wrote it (-1 when absent or not a number);
    // `size` is replaced by the real size, this one is kept for comparison.
    int64_t declared_size = -1;
};

// Per-TIC reading state that the toss examines after `read_tic`.
// The file a TIC names, as found in the inbound (its case may differ).
struct InboundFile {
    std::string path;
    std::optional<platform::FileInfo> info;  // none for a name that leads nowhere
};

struct TicReadState {
    std::string error_text;
    bool skip_flag = false;
    bool file_missing = false;
    std::optional<InboundFile> file;  // the file of the FILE line, when found
};

// Looks the file `name` up in the inbound without regard to case; none for a
// name that is no safe file name or is not there.
std::optional<InboundFile> find_inbound_file(const HostConfig& config, const std::string& name);

// True when `name` can stand as one file name in a directory: not empty, not
// "." or "..", no "/", no NUL or other byte below 32.
bool safe_file_name(std::string_view name);

// The local date and time counted as seconds from 1970-01-01 00:00, as Path
// lines, reason lines and journals carry it.
int64_t local_seconds();

// Reads the TIC at `path`. The inbound directory, the fileecho descriptions,
// the links and TOSS_IGNOREFIELDS come from `config`. An unreadable file gives
// an empty record and the line "!Unable open: <path>".
TicRecord read_tic(HostConfig& config, Log& log, const std::string& path, bool verbose, bool hatched, TicReadState& state);

// The same for a TIC already in memory (no verbose summary).
TicRecord parse_tic(HostConfig& config, Log& log, std::string_view text, bool hatched, TicReadState& state);

// Writes a fresh TIC for `link` (lines end in CR LF), creating the directory
// when missing. `fileecho` is the fileecho with the link slots that survived
// the double-link check; its links become Seenby lines. Failures are logged;
// returns true when the file was written.
bool write_tic(HostConfig& config, Log& log, const TicRecord* tic, const std::string& path, const LinkRecord& link,
               const FileEchoRecord& fileecho);

// The title written into the "Created by" line.
inline constexpr std::string_view tic_program_title = "Tessera/2 v1.00 BETA 5";

}  // namespace tessera
