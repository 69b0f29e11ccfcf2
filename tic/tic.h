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
    int64_t size = -1;   // as declared; the check step puts the real size of the file in the inbound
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

// What the text of a TIC cannot settle alone, noted in the order of its
// lines for the check step of the toss, which knows the links and the
// inbound; so the log lines and the reading state come out in line order.
struct TicNote {
    enum class Kind : uint8_t {
        problem,  // a line to log (`text`); with a `reason` the TIC is skipped for it
        sender,   // a FROM line that parsed: `address` must be a configured link
        file,     // a FILE line: `text` is looked up in the inbound
        size,     // a SIZE line after FILE: the size of the file found replaces the declared one
        crc,      // a CRC line while the CRC is ignored: the CRC of the file found (or of `text`) replaces it
    };
    Kind kind;
    std::string text;
    std::string reason;
    FidoAddress address;
};

// A TIC as its text gives it.
struct TicReading {
    TicRecord tic;
    std::vector<TicNote> notes;
    std::string refusal;  // set when the TIC was not read: larger than any real TIC
};

// No real TIC comes near these: a larger one is refused unread.
inline constexpr uint64_t max_tic_bytes = 256 * 1024;
inline constexpr size_t max_tic_lines = 8192;

// True when `name` can stand as one file name in a directory: not empty, not
// "." or "..", no "/", no NUL or other byte below 32.
bool safe_file_name(std::string_view name);

// True when `name` is that of a TIC ("*.tic" in any case).
bool is_tic_name(std::string_view name);

// The local date and time counted as seconds from 1970-01-01 00:00, as Path
// lines, reason lines and journals carry it.
int64_t local_seconds();

// Reads the TIC at `path`; the fileecho descriptions, the main address and
// TOSS_IGNOREFIELDS come from `config`. Nothing outside the text is looked
// at: what needs the links or the inbound is noted. An unreadable file (or
// one that is no regular file) gives none and the line "!Unable open: <path>";
// one larger than max_tic_bytes or max_tic_lines gives only its `refusal`.
std::optional<TicReading> read_tic(const HostConfig& config, Log& log, const std::string& path);

// The same for a TIC already in memory, with the same limits.
TicReading parse_tic(const HostConfig& config, std::string_view text);

// Writes a fresh TIC for `link` (lines end in CR LF), creating the directory
// when missing. `fileecho` is the fileecho with the link slots that survived
// the double-link check; its links become Seenby lines. Failures are logged;
// returns true when the file was written. The file is not waited for on the
// disk: the caller syncs once (platform::sync_file_system) for all it wrote.
bool write_tic(HostConfig& config, Log& log, const TicRecord* tic, const std::string& path, const LinkRecord& link,
               const FileEchoRecord& fileecho);

// The title written into the "Created by" line.
inline constexpr std::string_view tic_program_title = "Tessera/2 v1.00 BETA 5";

}  // namespace tessera
