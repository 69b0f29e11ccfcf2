// The dupebase (see dupebase.h for the file format and the write strategy).
#include "tic/dupebase.h"

#include <algorithm>
#include <new>
#include <vector>

#include "common/address.h"
#include "common/byte_order.h"
#include "common/crc32.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/fs.h"

namespace tessera {

namespace {

struct Field {
    size_t offset;
    size_t width;
};
constexpr Field f_file{0, 255};
constexpr Field f_area{255, 48};
constexpr Field f_crc{303, 8};
constexpr Field f_first{311, 36};
constexpr Field f_last{347, 36};
constexpr Field f_date{383, 22};
constexpr Field f_check{405, 8};
// The fields the check covers, in record order, with the item's text for each.
struct ItemField {
    Field field;
    std::string DupeItem::*text;
};
const ItemField item_fields[] = {{f_file, &DupeItem::file},         {f_area, &DupeItem::area},
                                 {f_crc, &DupeItem::crc},           {f_first, &DupeItem::first_sender},
                                 {f_last, &DupeItem::last_sender}, {f_date, &DupeItem::date}};

// The fields follow each other in the record, so each is written and read
// at the cursor: the text cut to the width, then zero fill.
void put_field(ByteWriter& out, Field field, std::string_view text) {
    const size_t n = std::min(text.size(), field.width);
    out.bytes(text.data(), n);
    out.zeros(field.width - n);
}

// A field's text ends at its first 0 byte or at the field's end; only the
// text is copied, so a record's strings hold no padding.
void get_field(ByteReader& in, Field field, std::string& text) {
    if (in.remaining() < field.width) return;
    const std::string_view bytes(reinterpret_cast<const char*>(in.here()), field.width);
    text.assign(bytes.substr(0, bytes.find('\0')));
    in.skip(field.width);
}

// The hash of a file name without regard to case (FNV-1a over the folded
// bytes, folded to 32 bits), so that neither indexing nor a lookup builds an
// upper-cased copy.
uint32_t name_hash(std::string_view name) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(upper_char(c));
        hash *= 1099511628211ull;
    }
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// The file name of an encoded record, as decode_dupe would read it.
std::string_view record_file(const uint8_t* data) {
    const std::string_view bytes(reinterpret_cast<const char*>(data + f_file.offset), f_file.width);
    return bytes.substr(0, bytes.find('\0'));
}

std::string dupe_path(const HostConfig& config) { return config.dupe_dir + "/tessera.dup"; }
std::string temp_path(const HostConfig& config) { return config.dupe_dir + "/tessera.d$$"; }

const char* mode_text(uint8_t mode) {
    switch (mode) {
        case 1: return "[File] Trap";
        case 3: return "[File] [Area] Trap";
        default: return "[File] [Area] [Crc] Trap";
    }
}

bool hit_in_mode(uint8_t mode, const DupeItem& item, const std::string& area, const std::string& crc) {
    if (mode == 1) return true;
    if (mode != 3 && mode != 7) return false;
    if (upper_text(item.area) != area) return false;
    if (mode == 3) return true;
    return upper_text(item.crc) == crc;
}

bool is_unsaved(uint32_t where) { return where != DupeList::where_dead && (where & DupeList::where_unsaved) != 0; }

// Reads records of the store back through a window of `window` records, so
// that walking the list in file order reads the file in large pieces.
class RecordReader {
public:
    RecordReader(platform::File& store, size_t window) : store_(store), buffer_(window * dupe_record_size) {}

    // The bytes of record `number`, or null when it cannot be read.
    const uint8_t* record(uint32_t number) {
        if (!(number >= first_ && number < first_ + count_)) {
            count_ = 0;
            first_ = number;
            const int64_t got = store_.read_at(static_cast<uint64_t>(number) * dupe_record_size, buffer_.data(),
                                               buffer_.size());
            if (got < 0) return nullptr;
            count_ = static_cast<size_t>(got) / dupe_record_size;
            if (count_ == 0) return nullptr;
        }
        return buffer_.data() + (number - first_) * dupe_record_size;
    }

private:
    platform::File& store_;
    std::vector<uint8_t> buffer_;
    uint32_t first_ = 0;
    size_t count_ = 0;
};

// The item an entry stands for; false when its record cannot be read back
// whole (the file changed under the run, or a read error).
bool load_item(DupeList& list, RecordReader& reader, const DupeEntry& entry, DupeItem& item) {
    if (entry.where == DupeList::where_dead) return false;
    if (is_unsaved(entry.where)) {
        item = list.unsaved[entry.where & ~DupeList::where_unsaved];
        return true;
    }
    const uint8_t* data = reader.record(entry.where);
    return data != nullptr && decode_dupe(data, dupe_record_size, item) == DupeDecode::ok;
}

// Adds entry `entry` to the index.
void index_entry(DupeList& list, uint32_t entry) {
    list.by_file.insert(entry, list.entries[entry].hash, [&](uint32_t other) { return list.entries[other].hash; });
}

void rebuild_index(DupeList& list) {
    list.by_file.clear();
    list.by_file.reserve(list.entries.size(), [&](uint32_t other) { return list.entries[other].hash; });
    for (size_t i = 0; i < list.entries.size(); ++i) index_entry(list, static_cast<uint32_t>(i));
}

// The entries whose file name has `hash`.
std::vector<uint32_t> entries_named(const DupeList& list, uint32_t hash) {
    std::vector<uint32_t> found;
    list.by_file.visit(hash, [&](uint32_t entry) {
        if (list.entries[entry].hash == hash) found.push_back(entry);
        return true;
    });
    return found;
}

// Drops the dead entries; called when every live entry is in the store.
void compact(DupeList& list) {
    std::erase_if(list.entries, [](const DupeEntry& e) { return e.where == DupeList::where_dead; });
    list.entries.shrink_to_fit();
    list.unsaved.clear();
    list.first_unsaved = list.entries.size();
    list.live = list.entries.size();
    rebuild_index(list);
}

// Makes the file at `path`, `records` long, the store; one that can only be
// read serves lookups, and the next write rewrites it.
void open_store(DupeList& list, const std::string& path, size_t records) {
    list.store.close();
    list.on_disk = records;
    list.store_writable = list.store.open(path, platform::File::Mode::read_write, false);
    if (!list.store_writable) list.store.open(path, platform::File::Mode::read, false);
    const auto info = list.store.info();
    if (info) list.store_stamp = *info;
    list.store_writable = list.store_writable && info.has_value();
}

// Writes the newest DUPE_LIMIT items to "tessera.d$$", then renames it over
// "tessera.dup".
bool rewrite_whole(HostConfig& config, Log& log, DupeList& list) {
    const std::string temp = temp_path(config);
    platform::File file;
    if (!file.open(temp, platform::File::Mode::write_truncate, true)) return false;
    log.write("*Writing dupebase ...");
    const size_t keep = std::min<size_t>(list.live, config.dupe_limit);
    // The entries written, in order; the others are left out of the file.
    std::vector<uint32_t> kept;
    kept.reserve(keep);
    RecordReader reader(list.store, 1024);
    std::vector<uint8_t> buffer;
    buffer.reserve(std::min<size_t>(keep, 1024) * dupe_record_size);
    bool ok = true;
    size_t skip = list.live - keep;
    DupeItem item;
    for (size_t i = 0; i < list.entries.size() && ok; ++i) {
        const DupeEntry& entry = list.entries[i];
        if (entry.where == DupeList::where_dead) continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        if (is_unsaved(entry.where)) {
            const DupeRecordBytes record = encode_dupe(list.unsaved[entry.where & ~DupeList::where_unsaved]);
            buffer.insert(buffer.end(), record.begin(), record.end());
        } else {
            // A record that no longer checks out changed under the run: left out.
            const uint8_t* data = reader.record(entry.where);
            if (data == nullptr || decode_dupe(data, dupe_record_size, item) != DupeDecode::ok) continue;
            buffer.insert(buffer.end(), data, data + dupe_record_size);
        }
        kept.push_back(static_cast<uint32_t>(i));
        if (buffer.size() >= 1024 * dupe_record_size) {
            ok = file.write(buffer.data(), buffer.size());
            buffer.clear();
        }
    }
    if (ok && !buffer.empty()) ok = file.write(buffer.data(), buffer.size());
    if (ok) ok = file.sync();
    if (!file.close()) ok = false;
    if (!ok || !platform::rename_file(temp, dupe_path(config))) {
        log.write("!Error writing dupebase!");
        platform::remove_file(temp);
        return false;
    }
    // The list now mirrors the new file.
    std::vector<DupeEntry> entries;
    entries.reserve(kept.size());
    for (size_t n = 0; n < kept.size(); ++n) entries.push_back({list.entries[kept[n]].hash, static_cast<uint32_t>(n)});
    list.entries = std::move(entries);
    open_store(list, dupe_path(config), kept.size());
    compact(list);
    list.rewrite_needed = false;
    list.written = true;
    list.unsynced = false;
    return true;
}

// Appends the unsaved items; on failure the file is cut back to what it
// held, so it never ends in a half record. No fsync here: the page cache
// keeps the records through a killed process, and finish_dupebase syncs once.
bool append_unsaved(Log& log, const std::string& path, DupeList& list) {
    // Only while the path still names the store and it holds exactly the
    // records written so far.
    const auto stamp = platform::stat_path(path);
    const uint64_t size = static_cast<uint64_t>(list.on_disk) * dupe_record_size;
    if (!list.store.is_open() || !list.store_writable || !stamp || !platform::same_file(*stamp, list.store_stamp) ||
        stamp->size != size)
        return false;
    if (list.on_disk + list.entries.size() - list.first_unsaved > DupeList::max_records) return false;
    log.write("*Writing dupebase ...");
    std::vector<uint8_t> buffer;
    std::vector<size_t> written;
    for (size_t i = list.first_unsaved; i < list.entries.size(); ++i) {
        const DupeEntry& entry = list.entries[i];
        if (!is_unsaved(entry.where)) continue;
        const DupeRecordBytes record = encode_dupe(list.unsaved[entry.where & ~DupeList::where_unsaved]);
        buffer.insert(buffer.end(), record.begin(), record.end());
        written.push_back(i);
    }
    if (!list.store.seek_end() || !list.store.write(buffer.data(), buffer.size())) {
        list.store.truncate(size);
        log.write("!Error writing dupebase!");
        return false;
    }
    for (const size_t i : written) list.entries[i].where = static_cast<uint32_t>(list.on_disk++);
    list.unsaved.clear();
    list.first_unsaved = list.entries.size();
    list.written = true;
    list.unsynced = true;
    return true;
}

// Adds `item` as the newest record, not yet written.
void push_unsaved(DupeList& list, DupeItem item, uint32_t hash) {
    if (list.unsaved.empty()) list.first_unsaved = list.entries.size();
    list.unsaved.push_back(std::move(item));
    const auto where = static_cast<uint32_t>(list.unsaved.size() - 1) | DupeList::where_unsaved;
    list.entries.push_back({hash, where});
    index_entry(list, static_cast<uint32_t>(list.entries.size() - 1));
    ++list.live;
}

}  // namespace

std::vector<DupeItem> DupeList::items() {
    std::vector<DupeItem> result;
    RecordReader reader(store, 1024);
    for (const DupeEntry& entry : entries) {
        DupeItem item;
        if (load_item(*this, reader, entry, item)) result.push_back(std::move(item));
    }
    return result;
}

bool dupebase_usable(DupeStatus status) {
    return status == DupeStatus::ok || status == DupeStatus::created || status == DupeStatus::damaged;
}

namespace {

void put_hex32(uint32_t value, char* out) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (int k = 7; k >= 0; --k) {
        out[k] = digits[value & 0xF];
        value >>= 4;
    }
}

// The check of the record at `data` as eight hex digits, without a heap
// allocation: a full dupebase is checked record by record at every toss.
void check_digits(const uint8_t* data, char* out) {
    char joined[8 * std::size(item_fields)];
    size_t at = 0;
    for (const ItemField& f : item_fields) {
        put_hex32(crc32_of(data + f.field.offset, f.field.width), joined + at);
        at += 8;
    }
    put_hex32(crc32_of(joined, sizeof joined), out);
}

}  // namespace

std::string dupe_check_value(const DupeRecordBytes& record) {
    std::string check(8, '0');
    check_digits(record.data(), check.data());
    return check;
}

void seal_dupe(DupeItem& item) {
    for (const ItemField& f : item_fields) item.*f.text = cut_text(item.*f.text, f.field.width);
    item.check = dupe_check_value(encode_dupe(item));  // the check covers the other fields only
}

DupeRecordBytes encode_dupe(const DupeItem& item) {
    DupeRecordBytes record{};
    ByteWriter out(record.data(), record.size());
    for (const ItemField& f : item_fields) put_field(out, f.field, item.*f.text);
    put_field(out, f_check, item.check);
    return record;
}

DupeDecode decode_dupe(const uint8_t* data, size_t size, DupeItem& item) {
    if (data == nullptr || size < dupe_record_size) return DupeDecode::short_input;
    char check[8];
    check_digits(data, check);
    const std::string_view stored(reinterpret_cast<const char*>(data + f_check.offset), f_check.width);
    if (stored != std::string_view(check, sizeof check)) return DupeDecode::bad_check;
    ByteReader in(data, dupe_record_size);
    for (const ItemField& f : item_fields) get_field(in, f.field, item.*f.text);
    item.check.assign(stored);
    return DupeDecode::ok;
}

DupeStatus read_dupebase(HostConfig& config, Log& log, std::optional<DupeList>& list) {
    list.reset();
    if (config.dupe_check == 0) return DupeStatus::disabled;
    log.write("*Reading dupebase ...");
    const std::string path = dupe_path(config);
    if (!platform::exists(path)) {
        log.write("*Dupebase missed. Create empty base");
        list.emplace();
        return DupeStatus::created;
    }
    platform::File file;
    bool writable = file.open(path, platform::File::Mode::read_write, false);
    if (!writable && !file.open(path, platform::File::Mode::read, false)) {
        // A file that is there but cannot be read must not be replaced by an
        // empty one: the run goes on without duplicate checks.
        log.write("!Unable open dupebase " + path);
        return DupeStatus::unreadable;
    }
    size_t bad_records = 0;
    size_t tail_bytes = 0;
    size_t records = 0;
    try {
        const auto size = file.size();
        const size_t expected = size ? static_cast<size_t>(*size / dupe_record_size) : 0;
        if (expected > DupeList::max_records) throw std::bad_alloc();
        list.emplace();
        DupeList& dupes = *list;
        dupes.entries.reserve(expected);
        std::vector<uint8_t> buffer(1024 * dupe_record_size);
        size_t filled = 0;
        char check[8];
        for (;;) {
            int64_t got = file.read(buffer.data() + filled, buffer.size() - filled);
            if (got < 0) {
                log.write("!Unable read dupebase " + path);
                list.reset();
                return DupeStatus::unreadable;
            }
            filled += static_cast<size_t>(got);
            size_t whole = filled / dupe_record_size;
            for (size_t i = 0; i < whole; ++i, ++records) {
                const uint8_t* data = buffer.data() + i * dupe_record_size;
                check_digits(data, check);
                if (std::string_view(reinterpret_cast<const char*>(data + f_check.offset), f_check.width) !=
                    std::string_view(check, sizeof check)) {
                    ++bad_records;
                    continue;
                }
                dupes.entries.push_back({name_hash(record_file(data)), static_cast<uint32_t>(records)});
            }
            size_t rest = filled - whole * dupe_record_size;
            std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(whole * dupe_record_size), rest, buffer.begin());
            filled = rest;
            if (got == 0) break;
        }
        tail_bytes = filled;
        dupes.live = dupes.entries.size();
        dupes.first_unsaved = dupes.entries.size();
        rebuild_index(dupes);
    } catch (const std::bad_alloc&) {
        log.write("!Low Memory, for read of dupebase. Clearing, dupebase not used!");
        list.reset();
        return DupeStatus::low_memory;
    }
    DupeList& dupes = *list;
    const auto info = file.info();
    if (info) dupes.store_stamp = *info;
    dupes.store = std::move(file);
    dupes.store_writable = writable && info.has_value();
    dupes.on_disk = records;
    dupes.rewrite_needed = bad_records != 0 || tail_bytes != 0;
    if (bad_records != 0) {
        log.write("!Dupebase damaged: " + int_to_text(static_cast<int64_t>(bad_records)) +
                              " record(s) with a bad check value skipped");
    }
    if (tail_bytes != 0) {
        log.write("!Dupebase damaged: incomplete last record of " +
                              int_to_text(static_cast<int64_t>(tail_bytes)) + " bytes skipped");
    }
    return dupes.rewrite_needed ? DupeStatus::damaged : DupeStatus::ok;
}

bool is_dupe(HostConfig& config, Log& log, DupeList* list, const TicRecord* tic) {
    if (list == nullptr || tic == nullptr) return false;
    list->dupe_skip = false;
    if (list->live == 0) return false;
    const std::string file_upper = upper_text(tic->file);
    for (const auto& mask : config.dupe_skip) {
        if (mask_match(upper_text(mask), file_upper)) {
            list->dupe_skip = true;
            log.write("IDupeSkip activated [" + file_upper + "]");
            return false;
        }
    }
    const uint8_t mode = config.dupe_check;
    // The record fields are cut to their widths, so the TIC's texts are
    // compared cut the same way: a long fileecho name still finds its record.
    const std::string file = cut_text(tic->file, f_file.width);
    const std::string area_upper = upper_text(cut_text(tic->area, f_area.width));
    const std::string crc_upper = upper_text(cut_text(tic->crc, f_crc.width));
    // The oldest entry that matches: entries are numbered oldest first.
    std::optional<uint32_t> hit;
    DupeItem old;
    RecordReader reader(list->store, 1);
    for (const uint32_t at : entries_named(*list, name_hash(file))) {
        if (hit && *hit < at) continue;
        DupeItem item;
        if (!load_item(*list, reader, list->entries[at], item)) continue;
        if (!equal_nocase(item.file, file) || !hit_in_mode(mode, item, area_upper, crc_upper)) continue;
        hit = at;
        old = std::move(item);
    }
    if (!hit) return false;

    int64_t position = 0;
    for (uint32_t i = 0; i < *hit; ++i) position += list->entries[i].where != DupeList::where_dead ? 1 : 0;
    const std::string now = timestamp_text(true);
    const std::string from = address_to_text(tic->from);
    log.write("!Dupe Found #" + int_to_text(position) + ". See log in debug mode for details");
    log.write(std::string("DDupe Found in mode: ") + mode_text(mode));
    log.write("!Additional info (old/new):");
    log.write("!  File: " + old.file + "/" + tic->file);
    log.write("D  Area: " + old.area + "/" + tic->area);
    log.write("D  Crc : " + old.crc + "/" + tic->crc);
    log.write("!  Date: " + old.date + "/" + now);
    log.write("D  From: " + old.first_sender + "/" + from);

    DupeItem refreshed = old;
    refreshed.date = now;
    refreshed.last_sender = from;
    refreshed.crc = tic->crc;
    refreshed.area = tic->area;
    refreshed.file = tic->file;
    seal_dupe(refreshed);
    const uint32_t hash = list->entries[*hit].hash;
    list->entries[*hit].where = DupeList::where_dead;
    --list->live;
    push_unsaved(*list, std::move(refreshed), hash);
    // The refreshed record sits in the middle of the file: only a rewrite
    // puts it at the end.
    list->rewrite_needed = true;
    return true;
}

bool add_dupe(HostConfig&, Log& log, DupeList* list, const TicRecord* tic) {
    if (list == nullptr || tic == nullptr) return false;
    try {
        DupeItem item;
        item.file = tic->file;
        item.area = tic->area;
        item.crc = pad_text(tic->crc, 8, '0', true);
        item.first_sender = address_to_text(tic->from);
        item.date = timestamp_text(true);
        seal_dupe(item);
        const uint32_t hash = name_hash(item.file);
        push_unsaved(*list, std::move(item), hash);
    } catch (const std::bad_alloc&) {
        log.write("!Low Memory, for add to dupebase. Element not added!");
        return false;
    }
    log.write("*Updating dupebase ...");
    return true;
}

bool write_dupebase(HostConfig& config, Log& log, DupeList* list) {
    if (config.dupe_check == 0) return false;
    if (config.dupe_limit == 0) {
        if (platform::exists(dupe_path(config))) platform::remove_file(dupe_path(config));
        return false;
    }
    if (list == nullptr) return false;
    if (list->rewrite_needed || !append_unsaved(log, dupe_path(config), *list))
        return rewrite_whole(config, log, *list);
    // Appending lets the file grow past the limit; cutting it back once it
    // holds twice the limit keeps both its size and the cost per file bounded.
    if (list->on_disk >= 2 * static_cast<size_t>(config.dupe_limit)) return rewrite_whole(config, log, *list);
    return true;
}

bool finish_dupebase(HostConfig& config, Log& log, DupeList* list) {
    if (list == nullptr || !list->written || config.dupe_check == 0 || config.dupe_limit == 0) return true;
    if (list->on_disk <= config.dupe_limit) {
        if (!list->unsynced) return true;
        const bool ok = list->store.sync();
        if (ok) list->unsynced = false;
        return ok;
    }
    // The newest DUPE_LIMIT records of the file are what the last full
    // rewrite would have written, even when the list changed since.
    const std::string path = dupe_path(config);
    const std::string temp = temp_path(config);
    const auto stamp = platform::stat_path(path);
    if (!stamp || !platform::same_file(*stamp, list->store_stamp) || stamp->size != list->on_disk * dupe_record_size)
        return false;
    const size_t cut = list->on_disk - config.dupe_limit;
    platform::File target;
    if (!target.open(temp, platform::File::Mode::write_truncate, true)) return false;
    log.write("*Writing dupebase ...");
    std::vector<uint8_t> buffer(1024 * dupe_record_size);
    uint64_t at = static_cast<uint64_t>(cut) * dupe_record_size;
    uint64_t left = static_cast<uint64_t>(config.dupe_limit) * dupe_record_size;
    bool ok = true;
    while (left > 0 && ok) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        const int64_t got = list->store.read_at(at, buffer.data(), want);
        ok = got > 0 && target.write(buffer.data(), static_cast<size_t>(got));
        if (ok) {
            left -= static_cast<uint64_t>(got);
            at += static_cast<uint64_t>(got);
        }
    }
    if (ok) ok = target.sync();
    if (!target.close()) ok = false;
    if (!ok || !platform::rename_file(temp, path)) {
        log.write("!Error writing dupebase!");
        platform::remove_file(temp);
        return false;
    }
    // The records cut off are forgotten; the others move down.
    for (DupeEntry& entry : list->entries) {
        if (entry.where == DupeList::where_dead || is_unsaved(entry.where)) continue;
        if (entry.where < cut) {
            entry.where = DupeList::where_dead;
            --list->live;
        } else {
            entry.where -= static_cast<uint32_t>(cut);
        }
    }
    open_store(*list, path, config.dupe_limit);
    if (list->unsaved.empty()) compact(*list);
    list->unsynced = false;
    return true;
}

bool mask_match(std::string_view mask, std::string_view text) {
    // Iterative backtracking: only the latest "*" needs to be retried, which
    // keeps the match linear in practice and never recursive.
    size_t m = 0, t = 0;
    size_t star = std::string_view::npos, star_text = 0;
    while (t < text.size()) {
        if (m < mask.size() && (mask[m] == '?' || (mask[m] != '*' && mask[m] == text[t]))) {
            ++m;
            ++t;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            star_text = t;
        } else if (star != std::string_view::npos) {
            m = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

}  // namespace tessera
