// The dupebase "tessera.dup": the files the toss has placed, so that a file
// arriving a second time is set aside as a duplicate.
//
// The file is a plain sequence of 413-byte records, oldest first, no header:
//   0 file (255)  255 area (48)  303 crc (8)  311 first sender (36)
//   347 last sender (36)  383 date (22)  405 check (8)
// Texts are plain bytes padded with 0 (a text ends at its first 0 byte or at
// the field's end). The check is the CRC-32 of the eight-digit CRC-32 texts of
// the six other fields (padding included), in upper-case hex; records whose
// check does not match are skipped with a log line when read.
//
// In memory the list keeps, per record and in the order of the file, only
// the hash of its file name and where the record is: its number in the file
// or, until it is written, a whole item. A lookup reads back the records of
// the matching names. So a run of many thousands of files holds a few bytes
// per record, whatever the names and senders. After a placed file the new
// record is appended to the file instead of rewriting it; the file may then
// hold more than DUPE_LIMIT records until `finish_dupebase` (or a later write
// once it holds twice the limit) cuts it to exactly what a full rewrite
// would hold. A rewrite forgets the records it leaves out.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/compact_table.h"
#include "tic/tic.h"
#include "platform/fs.h"
#include "tessera/host_config.h"

namespace tessera {

class Log;

constexpr size_t dupe_record_size = 413;
using DupeRecordBytes = std::array<uint8_t, dupe_record_size>;

struct DupeItem {
    std::string file;          // at most 255 characters
    std::string area;          // at most 48
    std::string crc;           // at most 8
    std::string first_sender;  // at most 36
    std::string last_sender;   // at most 36
    std::string date;          // at most 22
    std::string check;         // 8 upper-case hex digits
};

// One record of the list: the hash of its file name without regard to case
// and where it is (see DupeList::where_*).
struct DupeEntry {
    uint32_t hash = 0;
    uint32_t where = 0;
};

struct DupeList {
    // `where` of an entry: a record number of `store`, an index into
    // `unsaved` marked by `where_unsaved`, or `where_dead` for a record that
    // was refreshed or left out of the file.
    static constexpr uint32_t where_unsaved = 0x80000000u;
    static constexpr uint32_t where_dead = 0xFFFFFFFFu;
    static constexpr uint32_t max_records = 0x7FFFFFFFu;

    std::vector<DupeEntry> entries;  // oldest first
    CompactTable by_file;            // entry numbers by hash
    size_t live = 0;                 // entries not dead
    std::vector<DupeItem> unsaved;   // records not yet in the file
    size_t first_unsaved = 0;        // no unsaved entry stands before this one
    bool dupe_skip = false;  // set by is_dupe when a DUPE_SKIP mask matched the file

    // "tessera.dup" as this run knows it: open from the read on, `on_disk`
    // records long. The entries' record numbers point into it.
    platform::File store;
    platform::FileInfo store_stamp;
    bool store_writable = false;
    size_t on_disk = 0;
    bool rewrite_needed = true;  // the file no longer mirrors the list
    bool written = false;   // written during this run
    bool unsynced = false;  // appended since the last fsync (done once at the end)

    size_t size() const { return live; }
    // The records, oldest first, read back (for tests and tools); a record
    // that cannot be read back is left out.
    std::vector<DupeItem> items();
};

enum class DupeStatus {
    ok,          // read whole and sound
    created,     // no file yet: an empty list
    damaged,     // sound records kept, damaged ones skipped (logged)
    disabled,    // DUPE_CHECK is 0
    unreadable,  // the file exists but cannot be read: not used this run
    low_memory,  // not used this run
};

// True for the states in which the toss has a list to work with.
bool dupebase_usable(DupeStatus status);

// Field-by-field codec of one record. `decode_dupe` reads `size` bytes at
// `data` and fails on a short input or a check that does not match.
enum class DupeDecode { ok, short_input, bad_check };
DupeRecordBytes encode_dupe(const DupeItem& item);
DupeDecode decode_dupe(const uint8_t* data, size_t size, DupeItem& item);
// Cuts the fields to their widths and computes the check.
void seal_dupe(DupeItem& item);
std::string dupe_check_value(const DupeRecordBytes& record);

// Loads "tessera.dup" of DIRECTORY_DUPE_FILES; `list` is set when usable.
DupeStatus read_dupebase(HostConfig& config, Log& log, std::optional<DupeList>& list);
// True when the TIC repeats a file of the list under DUPE_CHECK; a hit
// refreshes the record and makes it the newest. Sets list->dupe_skip.
bool is_dupe(HostConfig& config, Log& log, DupeList* list, const TicRecord* tic);
// Adds the TIC's file as the newest record.
bool add_dupe(HostConfig& config, Log& log, DupeList* list, const TicRecord* tic);
// Brings "tessera.dup" up to date: appends the new records, or writes the
// newest DUPE_LIMIT records to "tessera.d$$" and renames it over the file.
bool write_dupebase(HostConfig& config, Log& log, DupeList* list);
// End of the phase: when this run wrote the file and it holds more than
// DUPE_LIMIT records, cuts it to the newest DUPE_LIMIT; flushes appended
// records to the disk.
bool finish_dupebase(HostConfig& config, Log& log, DupeList* list);

// Glob match of the whole text against the whole mask, case-sensitive:
// "*" any run (empty too), "?" one character.
bool mask_match(std::string_view mask, std::string_view text);

}  // namespace tessera
