// Case-insensitive names in fileecho directories (see name_index.h).
#include "host/toss/name_index.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/byte_order.h"
#include "common/crc32.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/fs.h"

namespace tessera {
namespace {

// A stamp younger than this may share its clock tick with a later change.
constexpr std::chrono::milliseconds clock_tick{20};

constexpr char store_mark[4] = {'T', 'N', 'X', '1'};

// A name the upper- and lower-case look-ups cannot find.
bool mixed_case(const std::string& name) { return name != upper_text(name) && name != lower_text(name); }

void add_mixed(NameIndex::Directory& entry, const std::string& name) {
    if (!mixed_case(name)) return;
    auto& names = entry.mixed[upper_text(name)];
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

void remove_mixed(NameIndex::Directory& entry, const std::string& name) {
    if (!mixed_case(name)) return;
    const auto found = entry.mixed.find(upper_text(name));
    if (found == entry.mixed.end()) return;
    std::erase(found->second, name);
    if (found->second.empty()) entry.mixed.erase(found);
}

// ---- the store: a mark, then per directory its path, stamp and mixed
// names, and at the end the CRC-32 of all that: a store that does not check
// out is not believed, since a lost name would be a name missed.

bool read_u64(ByteReader& in, uint64_t& value) {
    uint32_t low = 0, high = 0;
    if (!in.u32(low) || !in.u32(high)) return false;
    value = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}

bool read_i64(ByteReader& in, int64_t& value) {
    uint64_t raw = 0;
    if (!read_u64(in, raw)) return false;
    value = static_cast<int64_t>(raw);
    return true;
}

bool read_text(ByteReader& in, std::string& text) {
    uint32_t size = 0;
    return in.u32(size) && in.raw(text, size);
}

bool write_u64(ByteWriter& out, uint64_t value) {
    return out.u32(static_cast<uint32_t>(value)) && out.u32(static_cast<uint32_t>(value >> 32));
}

bool write_text(ByteWriter& out, const std::string& text) {
    return out.u32(static_cast<uint32_t>(text.size())) && out.bytes(text.data(), text.size());
}

bool read_directory(ByteReader& in, std::string& path, NameIndex::Directory& entry) {
    auto& s = entry.stamp;
    uint32_t count = 0;
    if (!read_text(in, path) || !read_u64(in, s.device) || !read_u64(in, s.inode) || !read_i64(in, s.mtime) ||
        !read_i64(in, s.mtime_ns) || !read_i64(in, s.ctime) || !read_i64(in, s.ctime_ns) || !in.u32(count))
        return false;
    // Every name takes at least its length field.
    if (count > in.remaining() / 4) return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!read_text(in, name) || name.empty()) return false;
        add_mixed(entry, name);
    }
    entry.known = true;
    return true;
}

size_t stored_size(const std::string& path, const NameIndex::Directory& entry) {
    size_t size = 4 + path.size() + 6 * 8 + 4;
    for (const auto& [folded, names] : entry.mixed)
        for (const auto& name : names) size += 4 + name.size();
    return size;
}

bool write_directory(ByteWriter& out, const std::string& path, const NameIndex::Directory& entry) {
    const auto& s = entry.stamp;
    size_t count = 0;
    for (const auto& [folded, names] : entry.mixed) count += names.size();
    if (!write_text(out, path) || !write_u64(out, s.device) || !write_u64(out, s.inode) ||
        !write_u64(out, static_cast<uint64_t>(s.mtime)) || !write_u64(out, static_cast<uint64_t>(s.mtime_ns)) ||
        !write_u64(out, static_cast<uint64_t>(s.ctime)) || !write_u64(out, static_cast<uint64_t>(s.ctime_ns)) ||
        !out.u32(static_cast<uint32_t>(count)))
        return false;
    for (const auto& [folded, names] : entry.mixed)
        for (const auto& name : names)
            if (!write_text(out, name)) return false;
    return true;
}

std::chrono::system_clock::time_point stamp_time(int64_t seconds, int64_t nanoseconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) +
                                                                        std::chrono::nanoseconds(nanoseconds)));
}

// True when a later change of the directory would surely move its stamp.
bool settled(const platform::DirectoryStamp& stamp) {
    const auto newest = std::max(stamp_time(stamp.mtime, stamp.mtime_ns), stamp_time(stamp.ctime, stamp.ctime_ns));
    return std::chrono::system_clock::now() - newest >= clock_tick;
}

}  // namespace

void NameIndex::load() {
    loaded_ = true;
    if (store_path_.empty()) return;
    platform::File file;
    if (!file.open(store_path_, platform::File::Mode::read, false)) return;
    const auto size = file.size();
    if (!size || *size < sizeof store_mark || *size > (uint64_t{1} << 31)) return;
    std::string data(static_cast<size_t>(*size), '\0');
    size_t filled = 0;
    while (filled < data.size()) {
        const int64_t got = file.read(data.data() + filled, data.size() - filled);
        if (got <= 0) return;
        filled += static_cast<size_t>(got);
    }
    if (data.size() < sizeof store_mark + 4) return;
    const size_t body = data.size() - 4;
    if (load_u32(reinterpret_cast<const uint8_t*>(data.data()) + body) != crc32_of(data.data(), body)) return;
    ByteReader in(data.data(), body);
    std::string mark;
    if (!in.raw(mark, sizeof store_mark) || mark != std::string(store_mark, sizeof store_mark)) return;
    std::unordered_map<std::string, Directory> read;
    while (in.remaining() > 0) {
        std::string path;
        Directory entry;
        if (!read_directory(in, path, entry)) return;  // a damaged store is not used at all
        read[path] = std::move(entry);
    }
    stored_ = std::move(read);
}

void NameIndex::rebuild(const std::string& path, Directory& entry) {
    entry.mixed.clear();
    entry.known = false;
    // The stamp before the listing: a change while it runs moves the stamp again.
    const auto stamp = platform::directory_stamp(path);
    if (!stamp) return;
    entry.stamp = *stamp;
    entry.known = platform::list_names(path, [&](std::string_view name) { add_mixed(entry, std::string(name)); });
}

void NameIndex::take_changes() {
    if (!watch_.ready() || watched_.empty()) return;
    std::vector<platform::DirectoryWatch::Change> changes;
    if (!watch_.changes(changes)) {
        // Some changes were lost: every index is looked at again.
        for (auto& [path, entry] : directories_) entry.known = false;
    }
    for (const auto& change : changes) {
        const auto path = watched_.find(change.watch);
        if (path == watched_.end()) continue;
        Directory& entry = directories_[path->second];
        if (change.gone) {
            entry.known = false;
            entry.watch = -1;
            watched_.erase(path);
        } else if (change.added) {
            add_mixed(entry, change.name);
        } else {
            remove_mixed(entry, change.name);
        }
    }
}

NameIndex::Directory& NameIndex::directory(const std::string& path) {
    take_changes();
    auto found = directories_.find(path);
    if (found == directories_.end()) {
        if (!loaded_) load();
        Directory entry;
        // The watch first: what changes after it is reported, what changed
        // before it moved the stamp.
        entry.watch = watch_.watch(path);
        if (entry.watch >= 0) watched_[entry.watch] = path;
        if (const auto stored = stored_.find(path); stored != stored_.end()) {
            const auto stamp = platform::directory_stamp(path);
            if (stamp && *stamp == stored->second.stamp) {
                entry.stamp = *stamp;
                entry.mixed = std::move(stored->second.mixed);
                entry.known = true;
            }
            stored_.erase(stored);
        }
        found = directories_.emplace(path, std::move(entry)).first;
    }
    Directory& entry = found->second;
    if (entry.watch < 0 && entry.known) {
        // Without a watch only the stamp tells that another program was here.
        const auto stamp = platform::directory_stamp(path);
        if (!stamp || !(*stamp == entry.stamp)) entry.known = false;
    }
    if (!entry.known) rebuild(path, entry);
    return entry;
}

std::optional<std::string> NameIndex::find(const std::string& directory_path, const std::string& name) {
    const std::string exact = join_path(directory_path, name);
    if (platform::exists(exact)) return exact;
    const std::string upper = upper_text(name);
    const std::string lower = lower_text(name);
    for (const auto& spelling : {upper, lower}) {
        if (spelling == name) continue;
        const std::string path = join_path(directory_path, spelling);
        if (platform::exists(path)) return path;
    }
    Directory& entry = directory(directory_path);
    if (!entry.known) return platform::find_name_nocase(directory_path, name);  // unreadable: look the slow way
    const auto found = entry.mixed.find(upper);
    if (found == entry.mixed.end()) return std::nullopt;
    for (const auto& spelling : found->second) {
        const std::string path = join_path(directory_path, spelling);
        if (platform::exists(path)) return path;
    }
    return std::nullopt;
}

void NameIndex::added(const std::string& path, const std::string& name) {
    const auto found = directories_.find(path);
    if (found == directories_.end()) return;
    Directory& entry = found->second;
    add_mixed(entry, name);
    if (entry.watch < 0 && entry.known) {
        // This process's own change: the index holds it, so the new stamp is believed.
        const auto stamp = platform::directory_stamp(path);
        if (stamp)
            entry.stamp = *stamp;
        else
            entry.known = false;
    }
}

void NameIndex::save() {
    if (store_path_.empty() || directories_.empty()) return;
    if (!loaded_) load();
    // The stamps are taken before the last changes are read, so a change
    // after a stamp either moves the stamp or is in the index. A stamp from
    // the clock tick of now could stay the same through a later change: such
    // a directory waits out the tick, and is left for a listing when it
    // keeps changing.
    std::unordered_map<std::string, platform::DirectoryStamp> stamps;
    for (int attempt = 0; attempt < 3; ++attempt) {
        stamps.clear();
        bool all_settled = true;
        for (const auto& [path, entry] : directories_) {
            if (!entry.known) continue;
            const auto stamp = platform::directory_stamp(path);
            if (!stamp) continue;
            if (settled(*stamp))
                stamps[path] = *stamp;
            else
                all_settled = false;
        }
        if (all_settled) break;
        std::this_thread::sleep_for(clock_tick);
    }
    take_changes();
    for (auto& [path, entry] : directories_) {
        const auto stamp = stamps.find(path);
        if (!entry.known || stamp == stamps.end()) continue;
        // Without a watch the index holds what the last known stamp showed.
        if (entry.watch < 0 && !(stamp->second == entry.stamp)) continue;
        entry.stamp = stamp->second;
        stored_[path] = entry;
    }
    size_t size = sizeof store_mark + 4;
    for (const auto& [path, entry] : stored_) size += stored_size(path, entry);
    std::string data(size, '\0');
    ByteWriter out(data.data(), data.size());
    bool ok = out.bytes(store_mark, sizeof store_mark);
    for (const auto& [path, entry] : stored_) ok = ok && write_directory(out, path, entry);
    const size_t body = out.position();
    ok = ok && out.u32(crc32_of(data.data(), body));
    if (ok) platform::replace_file(store_path_, data);
}

}  // namespace tessera
