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
// In memory the list keeps the order of the file and an index by file name,
// so a lookup does not walk the list. After a placed file the new record is
// appended to the file instead of rewriting it; the file may then hold more
// than DUPE_LIMIT records until `finish_dupebase` (or a later write once it
// holds twice the limit) cuts it to exactly what a full rewrite would hold.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    uint64_t serial = 0;       // order in the list: a larger serial is newer
};

using DupeItems = std::pmr::list<DupeItem>;

// The items by file name without regard to case: an open-addressing table of
// hash and position, so that loading a large dupebase costs no allocation
// per record for its index.
class DupeIndex {
public:
    explicit DupeIndex(std::pmr::memory_resource* memory = std::pmr::get_default_resource()) : slots_(memory) {}
    void reserve(size_t count);
    void add(std::string_view file, DupeItems::iterator item);
    // Every item added under `file` (compared without regard to case).
    std::vector<DupeItems::iterator> find(std::string_view file) const;

private:
    struct Slot {
        size_t hash = 0;  // 0: free
        DupeItems::iterator item;
    };
    std::pmr::vector<Slot> slots_;  // a power of two in size, at most half used
    size_t used_ = 0;
    void grow(size_t capacity);
    void place(const Slot& slot);
};

struct DupeList {
    // The records come from a pool that grows in large blocks and goes as a
    // whole: a dupebase of tens of thousands of records is read by every toss.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> pool;
    DupeItems items;  // oldest first
    DupeIndex by_file;
    uint64_t next_serial = 1;
    bool dupe_skip = false;  // set by is_dupe when a DUPE_SKIP mask matched the file

    // What "tessera.dup" holds: the `on_disk` items before the `pending`
    // newest ones, unless `rewrite_needed` says it no longer mirrors the list.
    size_t on_disk = 0;
    size_t pending = 0;
    bool rewrite_needed = true;
    bool written = false;  // written during this run
    bool unsynced = false;  // appended since the last fsync (done once at the end)
    // "tessera.dup" kept open between appends, with the file it was opened as.
    platform::File appending;
    platform::FileInfo appending_stamp;

    // `expected` records: a large list takes its memory in huge pages.
    explicit DupeList(size_t expected = 0);
    DupeList(DupeList&&) = default;
    DupeList& operator=(DupeList&&) = delete;  // the items belong to this pool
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
