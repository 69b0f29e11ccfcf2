// Records of the configuration shared by the host and core.so: the fixed forms
// of a link (LinkSnapshot, 151 bytes) and of a fileecho (FileEchoSnapshot,
// 14091 bytes) with their little-endian byte layouts, the ordered lists of
// HostConfig (fileecho links, descriptions, forward requests) and the lookups
// the toss and the areafix make in them.
//
// Byte layouts. A text field of width n takes n + 1 bytes: a length byte, the
// characters, zero fill. Numbers are little-endian.
//   LinkSnapshot: route(1) sysop(37) password(17) flag text(61) groups(27)
//                 zone net node point (4 x u16)
//   FileEchoSnapshot: name(37) path(61) flag text(61) description(81)
//                 group(27), then 512 link entries of 27 bytes: a FidoAddress
//                 (valid = not paused) and the mode character. A zone of 0
//                 ends the entries.
// The native forms keep texts as they are; only storing cuts them to width.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/byte_order.h"
#include "tessera/host_config.h"

namespace tessera {

class Log;

struct LinkSnapshot {
    static constexpr size_t stored_size = 151;
    char route = 0;
    std::string sysop;     // 36 stored
    std::string password;  // 16 stored
    std::string flags;     // canonical link flag text, 60 stored
    std::string groups;    // 26 stored
    uint16_t zone = 0, net = 0, node = 0, point = 0;

    // Writes exactly stored_size bytes.
    void store(uint8_t* out) const;
    // Reads exactly stored_size bytes; over-long length bytes are clamped.
    static LinkSnapshot load(const uint8_t* in);
};

struct SnapshotLink {
    FidoAddress address;  // valid = 0 when paused; zone 0 ends the list
    char mode = 0;        // '&', '+', '*'
};

struct FileEchoSnapshot {
    static constexpr size_t stored_size = 14091;
    static constexpr size_t max_links = 512;
    static constexpr size_t link_size = 27;
    std::string name;         // 36 stored
    std::string path;         // 60 stored
    std::string flags;        // canonical fileecho flag text, 60 stored
    std::string description;  // 80 stored
    std::string group;        // 26 stored
    std::array<SnapshotLink, max_links> links{};

    void clear();
    void store(uint8_t* out) const;
    static FileEchoSnapshot load(const uint8_t* in);
};

// The mode of a fileecho link as the system reads it: '&', '+', '*', else '-'.
char link_mode(char stored);

// Adds a link in the fileecho order (8 x zone + 4 x net + 2 x node + point,
// ascending; of equal numbers the later-added first). False when an entry
// with the same four numbers is already there.
bool add_fileecho_link(std::vector<FileEchoLink>& links, const FileEchoLink& link);
// Adds in name order (bytewise); false when the name is already there.
bool add_description(std::vector<DescriptionItem>& items, DescriptionItem item);
// Adds in order of area, then link address text; false for an equal record.
bool add_forward(std::vector<ForwardRecord>& forwards, ForwardRecord record);

// Seconds since 1970-01-01 00:00 of a local date and time; -1 for a year
// before 1980 or a field out of range.
int32_t unix_time_of(int year, int month, int day, int hour, int minute, int second);
// The same for the local clock now.
int32_t unix_time();

// The text of forwards.dat for the records: one line per record, CR LF;
// read back by read_forward_line.
std::string forwards_text(const std::vector<ForwardRecord>& forwards);

// One line of forwards.dat: time area [mode][-]link uplink [create flags].
// Missing words leave their fields empty; an unreadable link gives zero link
// and mode.
ForwardRecord read_forward_line(std::string_view line);

// The first link with the same four numbers (domains take no part), or null.
const LinkRecord* find_link(const FidoAddress& address, const std::vector<LinkRecord>& links);
LinkRecord* find_link(const FidoAddress& address, std::vector<LinkRecord>& links);
// Snapshot of one link; an empty snapshot (zone 0) when `address` is no link.
void link_snapshot_of(LinkSnapshot& snapshot, const FidoAddress& address, const std::vector<LinkRecord>& links);
LinkSnapshot snapshot_of_link(const LinkRecord& link);
// The link a snapshot holds (flags read from its flag text); false for zone 0.
bool link_from_snapshot(const LinkSnapshot& snapshot, Log& log, LinkRecord& link);

// Clears the snapshot and fills it from the record: texts, then the first
// 512 links in list order.
void fileecho_snapshot_of(FileEchoSnapshot& snapshot, const FileEchoRecord& fileecho);
// Rebuilds a record: logs "DParsing <name>", keeps entries that are NODE
// links (in fileecho order) and logs "!Unknown link ..." for the others.
FileEchoRecord fileecho_from_snapshot(const FileEchoSnapshot& snapshot, const HostConfig& config, Log& log);

// Removes every entry with that address; true when one was removed.
bool remove_fileecho_link(const FidoAddress& address, FileEchoRecord& fileecho);
// True when an active entry (valid set, zone not 0) has that address.
bool is_linked(const FidoAddress& address, const FileEchoSnapshot& snapshot);
// Description of a fileecho from DIRECTORY_FECHOAREA_DESC, compared without
// regard to case; `fallback` when there is none.
std::string description_of(std::string_view name, std::string_view fallback,
                           const std::vector<DescriptionItem>& descriptions);
// Fills the snapshot from the first fileecho of that name (any case); leaves
// it cleared when there is none.
void find_fileecho(FileEchoSnapshot& snapshot, std::string_view name, const std::vector<FileEchoRecord>& fileechos,
                   Log& log);
// The fileecho record of that name (any case), or null.
const FileEchoRecord* find_fileecho_record(std::string_view name, const std::vector<FileEchoRecord>& fileechos);
FileEchoRecord* find_fileecho_record(std::string_view name, std::vector<FileEchoRecord>& fileechos);

// A word of a configuration line and where it starts. Words are separated
// by blanks and control characters, as the tokenizer separates them; this
// splitter has no 64 KiB limit on line length.
struct ConfigWord {
    std::string_view text;
    size_t position = 0;
};
std::vector<ConfigWord> config_words(std::string_view line);

}  // namespace tessera
