/*
 * Turns link and fileecho records into fixed-size snapshots and back, keeps lists ordered without
 * duplicates, and reads and writes forward lines. Store and load carry a snapshot to and from its
 * bytes. On the way back a fileecho's links are checked against the configured ones and added
 * through add_fileecho_link, so they end up sorted whatever order the snapshot had. Flags travel
 * as text, and zone 0 marks an empty address.
 */
#include "common/paths.h"
#include "common/config_records.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "common/log.h"
#include "common/text.h"
#include "common/link_flags.h"
#include "common/address.h"

namespace tessera {

// ---- LinkSnapshot ----------------------------------------------------------

void LinkSnapshot::store(uint8_t* out) const {
    // Order and widths are the stored layout and must match load. Each text field adds a length
    // byte to its width: 1 + 37 + 17 + 61 + 27 + 8 = 151 bytes.
    ByteWriter w(out, stored_size);
    w.u8(static_cast<uint8_t>(route));
    w.text(sysop, 36);
    w.text(password, 16);
    w.text(flags, 60);
    w.text(groups, 26);
    w.u16(zone);
    w.u16(net);
    w.u16(node);
    w.u16(point);
}

LinkSnapshot LinkSnapshot::load(const uint8_t* in) {
    ByteReader r(in, stored_size);
    LinkSnapshot s;
    uint8_t route = 0;
    r.u8(route);
    s.route = static_cast<char>(route);
    r.text(s.sysop, 36);
    r.text(s.password, 16);
    r.text(s.flags, 60);
    r.text(s.groups, 26);
    r.u16(s.zone);
    r.u16(s.net);
    r.u16(s.node);
    r.u16(s.point);
    return s;
}

// ---- FileEchoSnapshot ------------------------------------------------------

void FileEchoSnapshot::clear() { *this = FileEchoSnapshot{}; }

void FileEchoSnapshot::store(uint8_t* out) const {
    ByteWriter w(out, stored_size);
    w.text(name, 36);
    w.text(path, 60);
    w.text(flags, 60);
    w.text(description, 80);
    w.text(group, 26);
    uint8_t entry[link_size];
    for (const SnapshotLink& link : links) {
        FidoAddress a = link.address;
        a.domain.clear();  // entries carry no domain
        a.store(entry);
        // The mode byte follows the address. load steps by stored_size + 1 per link, so link_size
        // has to be that same sum.
        entry[FidoAddress::stored_size] = static_cast<uint8_t>(link.mode);
        w.bytes(entry, link_size);
    }
}

FileEchoSnapshot FileEchoSnapshot::load(const uint8_t* in) {
    ByteReader r(in, stored_size);
    FileEchoSnapshot s;
    r.text(s.name, 36);
    r.text(s.path, 60);
    r.text(s.flags, 60);
    r.text(s.description, 80);
    r.text(s.group, 26);
    for (SnapshotLink& link : s.links) {
        // This reads at the cursor without moving it; the skip below is what brings the reader to
        // the mode byte.
        link.address = FidoAddress::load(r.here());
        uint8_t mode = 0;
        r.skip(FidoAddress::stored_size);
        r.u8(mode);
        link.mode = static_cast<char>(mode);
    }
    return s;
}

char link_mode(char stored) {
    return (stored == '&' || stored == '+' || stored == '*') ? stored : '-';
}

// ---- ordered lists ---------------------------------------------------------

namespace {

// A sort key, not an identity: 2:5020/1.0 and 2:5020/0.2 both give 16 + 20080 + 2 = 20098.
uint32_t link_order(const AddressItem& a) {
    return 8u * a.zone + 4u * a.net + 2u * a.node + a.point;
}

}  // namespace

// Needs `links` already sorted by link_order, or the binary search misses duplicates. A duplicate
// leaves the list unchanged, so the mode of the link added first stays.
bool add_fileecho_link(std::vector<FileEchoLink>& links, const FileEchoLink& link) {
    const uint32_t key = link_order(link.address);
    auto pos = std::lower_bound(links.begin(), links.end(), key,
                                [](const FileEchoLink& l, uint32_t k) { return link_order(l.address) < k; });
    // Different addresses may share a number; only the same four numbers are a duplicate.
    for (auto it = pos; it != links.end() && link_order(it->address) == key; ++it) {
        if (same_address(it->address, link.address)) return false;
    }
    links.insert(pos, link);
    return true;
}

// Ordered by exact name bytes, so names differing only in case are separate entries. A name
// already present keeps its old description.
bool add_description(std::vector<DescriptionItem>& items, DescriptionItem item) {
    auto pos = std::lower_bound(items.begin(), items.end(), item.name,
                                [](const DescriptionItem& d, const std::string& n) { return d.name < n; });
    if (pos != items.end() && pos->name == item.name) return false;
    items.insert(pos, std::move(item));
    return true;
}

bool add_forward(std::vector<ForwardRecord>& forwards, ForwardRecord record) {
    // Both the search and the duplicate test compare against this text. Links order as text, so
    // within an area 2:5020/10.0 comes before 2:5020/2.0.
    const std::string link_text = address_to_text(record.link);
    auto pos = std::lower_bound(forwards.begin(), forwards.end(), record,
                                [&](const ForwardRecord& held, const ForwardRecord& r) {
                                    if (held.area != r.area) return held.area < r.area;
                                    return address_to_text(held.link) < link_text;
                                });
    if (pos != forwards.end() && pos->area == record.area && address_to_text(pos->link) == link_text) return false;
    forwards.insert(pos, std::move(record));
    return true;
}

// Takes time, area, link, uplink and create flags in that order; missing words read as empty.
// "&-2:5020/1" gives mode '&' and link 2:5020/1, while an unmarked link gets '+'.
ForwardRecord read_forward_line(std::string_view line) {
    const auto words = config_words(line);
    ForwardRecord r;
    auto word = [&](size_t i) { return i < words.size() ? words[i].text : std::string_view(); };
    r.time = upper_text(word(0));
    r.area = upper_text(word(1));
    std::string_view link = word(2);
    r.mode = '+';
    if (!link.empty() && (link[0] == '&' || link[0] == '*' || link[0] == '+')) {
        r.mode = link[0];
        link.remove_prefix(1);
    }
    if (!link.empty() && link[0] == '-') link.remove_prefix(1);
    if (!parse_address(upper_text(link), r.link)) {
        r.link = FidoAddress{};
        // Mode 0 marks a record without a usable link; forwards_text then writes no mark.
        r.mode = 0;
    }
    parse_address(upper_text(word(3)), r.uplink);
    r.create_flags = std::string(word(4));
    return r;
}

// ---- snapshots and lookups -------------------------------------------------

const LinkRecord* find_link(const FidoAddress& address, const std::vector<LinkRecord>& links) {
    for (const LinkRecord& link : links) {
        if (same_address(link.address, address)) return &link;
    }
    return nullptr;
}

LinkRecord* find_link(const FidoAddress& address, std::vector<LinkRecord>& links) {
    // The const reference selects the const overload; passing `links` itself would make this
    // function call itself without end.
    const auto& read_only = links;
    return const_cast<LinkRecord*>(find_link(address, read_only));
}

LinkSnapshot snapshot_of_link(const LinkRecord& link) {
    LinkSnapshot s;
    s.route = link.route;
    s.sysop = link.sysop;
    s.password = link.password;
    s.flags = link_flags_text(link.flags);
    s.groups = link.groups;
    s.zone = link.address.zone;
    s.net = link.address.net;
    s.node = link.address.node;
    s.point = link.address.point;
    return s;
}

void link_snapshot_of(LinkSnapshot& snapshot, const FidoAddress& address, const std::vector<LinkRecord>& links) {
    const LinkRecord* link = find_link(address, links);
    snapshot = link ? snapshot_of_link(*link) : LinkSnapshot{};
}

// An empty snapshot leaves `link` untouched. Otherwise `link` is reset first, so fields the
// snapshot does not hold get their defaults instead of keeping old values.
bool link_from_snapshot(const LinkSnapshot& snapshot, Log& log, LinkRecord& link) {
    if (snapshot.zone == 0) return false;
    link = LinkRecord{};
    link.address = to_item(make_address(snapshot.zone, snapshot.net, snapshot.node, snapshot.point));
    link.flags = read_link_flags(snapshot.flags, "", log);
    link.route = snapshot.route;
    link.sysop = snapshot.sysop;
    link.password = snapshot.password;
    link.groups = snapshot.groups;
    return true;
}

void fileecho_snapshot_of(FileEchoSnapshot& snapshot, const FileEchoRecord& fileecho) {
    snapshot.clear();
    snapshot.name = fileecho.name;
    snapshot.path = fileecho.path;
    snapshot.flags = fileecho_flags_text(fileecho.flags);
    snapshot.description = fileecho.description;
    snapshot.group = fileecho.group;
    // Links past max_links are dropped without a log line; unused slots stay as clear left them.
    const size_t n = std::min(fileecho.links.size(), FileEchoSnapshot::max_links);
    for (size_t i = 0; i < n; ++i) {
        FidoAddress a = to_fido(fileecho.links[i].address);
        a.domain.clear();
        snapshot.links[i].address = a;
        snapshot.links[i].mode = fileecho.links[i].mode;
    }
}

FileEchoRecord fileecho_from_snapshot(const FileEchoSnapshot& snapshot, const HostConfig& config, Log& log) {
    FileEchoRecord r;
    r.name = snapshot.name;
    r.description = snapshot.description;
    r.group = snapshot.group;
    r.path = strip_slash(snapshot.path);
    r.flags = read_fileecho_flags(snapshot.flags, config.addresses, log);
    log.write("DParsing " + r.name);
    for (const auto& entry : snapshot.links) {
        if (entry.address.zone == 0) continue;
        if (!find_link(entry.address, config.links)) {
            log.write("!Unknown link " + address_to_text(entry.address) + " in " + r.name);
            continue;
        }
        FileEchoLink link;
        link.address = to_item(entry.address);
        link.address.domain.clear();
        // to_item has just set valid to 1, so the stored value must be put back after it.
        link.address.valid = entry.address.valid;
        link.mode = link_mode(entry.mode);
        add_fileecho_link(r.links, link);
    }
    return r;
}

bool remove_fileecho_link(const FidoAddress& address, FileEchoRecord& fileecho) {
    // erase_if keeps the order of the remaining links, so the list stays sorted for
    // add_fileecho_link; the size shows whether anything matched.
    const auto before = fileecho.links.size();
    std::erase_if(fileecho.links, [&](const FileEchoLink& l) { return same_address(l.address, address); });
    return fileecho.links.size() != before;
}

// The zone test keeps an all-zero address from matching the empty slots; an entry whose valid byte
// is 0 does not count either.
bool is_linked(const FidoAddress& address, const FileEchoSnapshot& snapshot) {
    for (const auto& entry : snapshot.links) {
        if (entry.address.zone != 0 && entry.address.valid && same_address(entry.address, address)) return true;
    }
    return false;
}

// A linear scan, because matching without regard to case does not fit the byte order
// add_description keeps. The first match wins, even with an empty description.
std::string description_of(std::string_view name, std::string_view fallback,
                           const std::vector<DescriptionItem>& descriptions) {
    for (const auto& item : descriptions) {
        if (equal_nocase(item.name, name)) return item.description;
    }
    return std::string(fallback);
}

const FileEchoRecord* find_fileecho_record(std::string_view name, const std::vector<FileEchoRecord>& fileechos) {
    for (const auto& fileecho : fileechos) {
        if (equal_nocase(fileecho.name, name)) return &fileecho;
    }
    return nullptr;
}

FileEchoRecord* find_fileecho_record(std::string_view name, std::vector<FileEchoRecord>& fileechos) {
    const auto& read_only = fileechos;
    return const_cast<FileEchoRecord*>(find_fileecho_record(name, read_only));
}

// Clearing first means an unknown name yields an empty snapshot, with nothing logged; only an
// empty list is reported.
void find_fileecho(FileEchoSnapshot& snapshot, std::string_view name, const std::vector<FileEchoRecord>& fileechos,
                   Log& log) {
    snapshot.clear();
    if (fileechos.empty()) {
        log.write("!Fileecho records not found!");
    } else if (const FileEchoRecord* found = find_fileecho_record(name, fileechos)) {
        fileecho_snapshot_of(snapshot, *found);
    }
}

// The words are views into `line`, which must outlive them, each with its offset: "  NF  x" gives
// NF at 2 and x at 6.
std::vector<ConfigWord> config_words(std::string_view line) {
    std::vector<ConfigWord> words;
    // Without the cast, bytes from 128 up would be negative where char is signed and would split
    // words.
    auto separator = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && separator(line[i])) ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && !separator(line[i])) ++i;
        words.push_back({line.substr(start, i - start), start});
    }
    return words;
}

namespace {
// Testing for every fourth year is exact from 1970 to 2099, since 2000 was a leap year.
bool leap_year(int year) { return year % 4 == 0; }
}  // namespace

// Counts seconds from 1970 with no time zone applied; a field outside its limits gives -1. For 1
// March 1980, 00:00:00 the days are 3650 + 2 (1972 and 1976) + 31 + 29 + 0 = 3712, which makes
// 320716800 seconds. Hour 24 is accepted and rolls into the next day.
int32_t unix_time_of(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 24 || minute < 0 ||
        minute > 60 || second < 0 || second > 60)
        return -1;
    static const int month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t days = 365LL * (year - 1970);
    for (int y = 1970; y < year; ++y) days += leap_year(y) ? 1 : 0;
    for (int m = 1; m < month; ++m) days += (m == 2 && !leap_year(year)) ? 28 : month_days[m - 1];
    days += day - 1;
    return static_cast<int32_t>(((days * 24 + hour) * 60 + minute) * 60 + second);
}

// Local clock fields are counted as if they were UTC, so the result differs from time() by the
// zone's offset and shifts with daylight saving.
int32_t unix_time() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    if (!local) return -1;
    return unix_time_of(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min,
                        local->tm_sec);
}

std::string forwards_text(const std::vector<ForwardRecord>& forwards) {
    std::string text;
    for (const ForwardRecord& r : forwards) {
        // A count of 0 for mode 0 adds nothing, where appending the char itself would put a NUL
        // byte in the text.
        text += r.time + " " + r.area + " " + std::string(r.mode ? 1 : 0, r.mode) + address_to_text(r.link) + " " +
                address_to_text(r.uplink) + " " + r.create_flags + "\r\n";
    }
    return text;
}

}  // namespace tessera
