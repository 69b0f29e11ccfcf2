// The dupebase (see dupebase.h for the file format and the write strategy).
#include "tic/dupebase.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <vector>

#include "common/address.h"
#include "common/byte_order.h"
#include "common/crc32.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/fs.h"
#include "platform/memory.h"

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
// bytes), so that neither indexing nor a lookup builds an upper-cased copy.
size_t name_hash(std::string_view name) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(upper_char(c));
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash | 1);  // 0 marks a free slot
}

std::string dupe_path(const HostConfig& config) { return config.dupe_dir + "/tessera.dup"; }
std::string temp_path(const HostConfig& config) { return config.dupe_dir + "/tessera.d$$"; }

void index_item(DupeList& list, DupeItems::iterator it) {
    list.by_file.add(it->file, it);
}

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

void release_appending(DupeList& list) {
    if (list.appending.is_open()) list.appending.close();
}

// Writes the newest DUPE_LIMIT items to "tessera.d$$", then renames it over
// "tessera.dup".
bool rewrite_whole(HostConfig& config, Log& log, DupeList& list) {
    release_appending(list);
    const std::string temp = temp_path(config);
    platform::File file;
    if (!file.open(temp, platform::File::Mode::write_truncate, true)) return false;
    log.write("*Writing dupebase ...");
    size_t keep = std::min<size_t>(list.items.size(), config.dupe_limit);
    auto it = list.items.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(list.items.size() - keep));
    std::vector<uint8_t> buffer;
    buffer.reserve(std::min<size_t>(keep, 1024) * dupe_record_size);
    bool ok = true;
    for (; it != list.items.end() && ok; ++it) {
        DupeRecordBytes record = encode_dupe(*it);
        buffer.insert(buffer.end(), record.begin(), record.end());
        if (buffer.size() >= 1024 * dupe_record_size) {
            ok = file.write(buffer.data(), buffer.size());
            buffer.clear();
        }
    }
    if (ok && !buffer.empty()) ok = file.write(buffer.data(), buffer.size());
    if (ok) ok = file.sync();
    if (!file.close()) ok = false;
    if (!ok) {
        log.write("!Error writing dupebase!");
        platform::remove_file(temp);
        return false;
    }
    if (!platform::rename_file(temp, dupe_path(config))) {
        log.write("!Error writing dupebase!");
        platform::remove_file(temp);
        return false;
    }
    list.on_disk = keep;
    list.pending = 0;
    list.rewrite_needed = false;
    list.written = true;
    list.unsynced = false;
    return true;
}

// Appends the pending newest items; on failure the file is cut back to what
// it held, so it never ends in a half record. No fsync here: the page cache
// keeps the records through a killed process, and finish_dupebase syncs once.
bool append_pending(HostConfig& config, Log& log, DupeList& list) {
    // The file stays open between appends while its path still names it and
    // it holds exactly the records written so far.
    const std::string path = dupe_path(config);
    const auto stamp = platform::stat_path(path);
    const uint64_t size = static_cast<uint64_t>(list.on_disk) * dupe_record_size;
    if (list.appending.is_open() && !(stamp && platform::same_file(*stamp, list.appending_stamp)))
        release_appending(list);
    if (!stamp || stamp->size != size) {
        release_appending(list);
        return false;
    }
    if (!list.appending.is_open()) {
        if (!list.appending.open(path, platform::File::Mode::read_write, false) || !list.appending.seek_end()) {
            release_appending(list);
            return false;
        }
        list.appending_stamp = *stamp;
    }
    platform::File& file = list.appending;
    log.write("*Writing dupebase ...");
    std::vector<uint8_t> buffer;
    auto it = list.items.end();
    std::advance(it, -static_cast<std::ptrdiff_t>(list.pending));
    for (; it != list.items.end(); ++it) {
        DupeRecordBytes record = encode_dupe(*it);
        buffer.insert(buffer.end(), record.begin(), record.end());
    }
    if (!file.write(buffer.data(), buffer.size())) {
        file.truncate(size);
        file.close();
        log.write("!Error writing dupebase!");
        return false;
    }
    list.on_disk += list.pending;
    list.pending = 0;
    list.written = true;
    list.unsynced = true;
    return true;
}

}  // namespace

namespace {

// Below this many records the ordinary heap serves better than huge pages.
constexpr size_t large_list = 8192;

std::pmr::memory_resource* memory_for(size_t expected) {
    return expected >= large_list ? platform::large_table_memory() : std::pmr::get_default_resource();
}

}  // namespace

DupeList::DupeList(size_t expected)
    : pool(std::make_unique<std::pmr::monotonic_buffer_resource>(
          std::max<size_t>(expected, 16) * (sizeof(DupeItem) + 4 * sizeof(void*)), memory_for(expected))),
      items(pool.get()),
      by_file(memory_for(expected)) {}

void DupeIndex::reserve(size_t count) {
    size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    if (capacity > slots_.size()) grow(capacity);
}

void DupeIndex::grow(size_t capacity) {
    std::pmr::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    for (const auto& slot : old) {
        if (slot.hash != 0) place(slot);
    }
}

void DupeIndex::place(const Slot& slot) {
    size_t at = slot.hash & (slots_.size() - 1);
    while (slots_[at].hash != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = slot;
}

void DupeIndex::add(std::string_view file, DupeItems::iterator item) {
    if (2 * (used_ + 1) > slots_.size()) grow(std::max<size_t>(16, 2 * slots_.size()));
    place(Slot{name_hash(file), item});
    ++used_;
}

std::vector<DupeItems::iterator> DupeIndex::find(std::string_view file) const {
    std::vector<DupeItems::iterator> found;
    if (slots_.empty()) return found;
    const size_t hash = name_hash(file);
    for (size_t at = hash & (slots_.size() - 1); slots_[at].hash != 0; at = (at + 1) & (slots_.size() - 1)) {
        if (slots_[at].hash == hash && equal_nocase(slots_[at].item->file, file)) found.push_back(slots_[at].item);
    }
    return found;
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
    if (!file.open(path, platform::File::Mode::read, false)) {
        // A file that is there but cannot be read must not be replaced by an
        // empty one: the run goes on without duplicate checks.
        log.write("!Unable open dupebase " + path);
        return DupeStatus::unreadable;
    }
    size_t bad_records = 0;
    size_t tail_bytes = 0;
    try {
        const auto size = file.size();
        const size_t expected = size ? static_cast<size_t>(*size / dupe_record_size) : 0;
        list.emplace(expected);
        DupeList& dupes = *list;
        dupes.by_file.reserve(expected + 1024);
        std::vector<uint8_t> buffer(1024 * dupe_record_size);
        size_t filled = 0;
        for (;;) {
            int64_t got = file.read(buffer.data() + filled, buffer.size() - filled);
            if (got < 0) {
                log.write("!Unable read dupebase " + path);
                list.reset();
                return DupeStatus::unreadable;
            }
            filled += static_cast<size_t>(got);
            size_t whole = filled / dupe_record_size;
            for (size_t i = 0; i < whole; ++i) {
                // Decoded in place: the strings are not moved again.
                DupeItem& item = dupes.items.emplace_back();
                if (decode_dupe(buffer.data() + i * dupe_record_size, dupe_record_size, item) != DupeDecode::ok) {
                    dupes.items.pop_back();
                    ++bad_records;
                    continue;
                }
                item.serial = dupes.next_serial++;
                index_item(dupes, std::prev(dupes.items.end()));
            }
            size_t rest = filled - whole * dupe_record_size;
            std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(whole * dupe_record_size), rest, buffer.begin());
            filled = rest;
            if (got == 0) break;
        }
        tail_bytes = filled;
    } catch (const std::bad_alloc&) {
        log.write("!Low Memory, for read of dupebase. Clearing, dupebase not used!");
        list.reset();
        return DupeStatus::low_memory;
    }
    DupeList& dupes = *list;
    dupes.on_disk = dupes.items.size();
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
    if (list->items.empty()) return false;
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
    const std::string area_upper = upper_text(cut_text(tic->area, f_area.width));
    const std::string crc_upper = upper_text(cut_text(tic->crc, f_crc.width));
    DupeItems::iterator hit = list->items.end();
    for (const auto it : list->by_file.find(cut_text(tic->file, f_file.width))) {
        if (!hit_in_mode(mode, *it, area_upper, crc_upper)) continue;
        if (hit == list->items.end() || it->serial < hit->serial) hit = it;
    }
    if (hit == list->items.end()) return false;

    const auto position = std::distance(list->items.begin(), hit);
    const std::string now = timestamp_text(true);
    const std::string from = address_to_text(tic->from);
    log.write("!Dupe Found #" + int_to_text(position) + ". See log in debug mode for details");
    log.write(std::string("DDupe Found in mode: ") + mode_text(mode));
    log.write("!Additional info (old/new):");
    log.write("!  File: " + hit->file + "/" + tic->file);
    log.write("D  Area: " + hit->area + "/" + tic->area);
    log.write("D  Crc : " + hit->crc + "/" + tic->crc);
    log.write("!  Date: " + hit->date + "/" + now);
    log.write("D  From: " + hit->first_sender + "/" + from);

    hit->date = now;
    hit->last_sender = from;
    hit->crc = tic->crc;
    hit->area = tic->area;
    hit->file = tic->file;
    seal_dupe(*hit);
    hit->serial = list->next_serial++;
    list->items.splice(list->items.end(), list->items, hit);
    // The refreshed record sits in the middle of the file: only a rewrite
    // puts it at the end.
    list->rewrite_needed = true;
    return true;
}

bool add_dupe(HostConfig& config, Log& log, DupeList* list, const TicRecord* tic) {
    if (list == nullptr || tic == nullptr) return false;
    try {
        DupeItem item;
        item.file = tic->file;
        item.area = tic->area;
        item.crc = pad_text(tic->crc, 8, '0', true);
        item.first_sender = address_to_text(tic->from);
        item.date = timestamp_text(true);
        seal_dupe(item);
        item.serial = list->next_serial++;
        list->items.push_back(std::move(item));
        index_item(*list, std::prev(list->items.end()));
        ++list->pending;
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
    if (list->rewrite_needed || !append_pending(config, log, *list)) return rewrite_whole(config, log, *list);
    // Appending lets the file grow past the limit; cutting it back once it
    // holds twice the limit keeps both its size and the cost per file bounded.
    if (list->on_disk >= 2 * static_cast<size_t>(config.dupe_limit)) return rewrite_whole(config, log, *list);
    return true;
}

bool finish_dupebase(HostConfig& config, Log& log, DupeList* list) {
    if (list == nullptr || !list->written || config.dupe_check == 0 || config.dupe_limit == 0) return true;
    if (list->on_disk <= config.dupe_limit) {
        if (!list->unsynced) return true;
        platform::File file = std::move(list->appending);
        bool ok = (file.is_open() || file.open(dupe_path(config), platform::File::Mode::read, false)) && file.sync();
        if (!file.close()) ok = false;
        if (ok) list->unsynced = false;
        return ok;
    }
    // The newest DUPE_LIMIT records of the file are what the last full
    // rewrite would have written, even when the list changed since.
    release_appending(*list);
    const std::string path = dupe_path(config);
    const std::string temp = temp_path(config);
    platform::File source;
    if (!source.open(path, platform::File::Mode::read, false)) return false;
    auto size = source.size();
    if (!size || *size != list->on_disk * dupe_record_size) return false;
    const uint64_t keep_bytes = static_cast<uint64_t>(config.dupe_limit) * dupe_record_size;
    if (!source.seek(*size - keep_bytes)) return false;
    platform::File target;
    if (!target.open(temp, platform::File::Mode::write_truncate, true)) return false;
    log.write("*Writing dupebase ...");
    std::vector<uint8_t> buffer(1024 * dupe_record_size);
    uint64_t left = keep_bytes;
    bool ok = true;
    while (left > 0 && ok) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        int64_t got = source.read(buffer.data(), want);
        ok = got > 0 && target.write(buffer.data(), static_cast<size_t>(got));
        if (ok) left -= static_cast<uint64_t>(got);
    }
    if (ok) ok = target.sync();
    if (!target.close()) ok = false;
    if (!ok || !platform::rename_file(temp, path)) {
        log.write("!Error writing dupebase!");
        platform::remove_file(temp);
        return false;
    }
    list->on_disk = config.dupe_limit;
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
