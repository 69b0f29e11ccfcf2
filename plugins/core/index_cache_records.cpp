// The records of the index cache files, written and read field by field.
// The reading side trusts nothing: every record is checked whole as the
// writer makes it, and anything else rejects it.
#include "plugins/core/index_cache.h"

#include <cstring>
#include <tuple>

#include "common/byte_order.h"
#include "common/config_records.h"
#include "common/link_flags.h"
#include "common/log.h"

namespace tessera::core {
namespace {

// Turns each item of the cached tables into one fixed-size record and back, and compares items
// field by field. The encoders refuse an item that does not fit and change `out` only once their
// checks have passed. The decoders demand the exact record size, then walk a ByteReader over the
// fields in the order the encoder wrote them, so a change of layout has to touch both sides and
// the size together. A decoder that returns false may leave its output partly filled. The
// same_item overloads tell whether an item came back unchanged; no state is kept between calls.
constexpr size_t setup_size = 6039;
constexpr size_t description_size = 118;
constexpr size_t announcement_size = 124;
// One group byte, two texts of 61 and the uplink's 8 make 131 bytes; the 100 link slots of 8 bytes
// add the other 800.
constexpr size_t template_size = 931;
constexpr size_t template_links = 100;

// A text field as the writer leaves it: length within the width, zero fill.
bool strict_text(ByteReader& r, std::string& out, size_t width) {
    if (width + 1 > r.remaining()) return false;
    const uint8_t* in = r.here();
    const size_t n = in[0];
    // With width 36, a length of 5 leaves bytes 6 to 36 to be checked for zero; a length of 37
    // would reach into the next field.
    if (n > width) return false;
    for (size_t i = n + 1; i <= width; ++i) {
        if (in[i] != 0) return false;
    }
    out.assign(reinterpret_cast<const char*>(in + 1), n);
    return r.skip(width + 1);
}

// A text that must come back whole: false when it is longer than the field.
bool whole_text(ByteWriter& w, std::string_view text, size_t width) {
    // The size is tested first because ByteWriter::text cuts a long text to the width and still
    // succeeds, and a cut path would name another directory.
    return text.size() <= width && w.text(text, width);
}

bool bare(ByteReader& r, BareAddress& a) { return r.u16(a.zone) && r.u16(a.net) && r.u16(a.node) && r.u16(a.point); }

bool put_bare(ByteWriter& w, uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
    return w.u16(zone) && w.u16(net) && w.u16(node) && w.u16(point);
}

bool put_bare(ByteWriter& w, const AddressItem& a) { return put_bare(w, a.zone, a.net, a.node, a.point); }

bool all_zero(const BareAddress& a) { return a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0; }

AddressItem item_of(const BareAddress& a) { return to_item(make_address(a.zone, a.net, a.node, a.point)); }

// A list of `slots` bare addresses: the first zone 0 ends it, and every slot
// after the end is empty.
bool bare_list(ByteReader& r, size_t slots, std::vector<BareAddress>& out) {
    // Entries are appended to `out`, so the caller passes an empty vector. A net, node or point
    // beside zone 0 rejects the list, and so does an address after the first empty slot; a list
    // that fills its slots needs no end mark.
    bool ended = false;
    for (size_t i = 0; i < slots; ++i) {
        BareAddress a;
        if (!bare(r, a)) return false;
        if (a.zone == 0) {
            if (!all_zero(a)) return false;
            ended = true;
        } else if (ended) {
            return false;
        } else {
            out.push_back(a);
        }
    }
    return true;
}

// A list of `slots` texts; the first empty one ends it.
bool text_list(ByteReader& r, size_t slots, size_t width, std::vector<std::string>& out) {
    // Once an empty slot is seen, a later filled one rejects the list: "A", "", "B" fails, while
    // "A", "B", "" gives two texts.
    bool ended = false;
    for (size_t i = 0; i < slots; ++i) {
        std::string text;
        if (!strict_text(r, text, width)) return false;
        if (text.empty()) {
            ended = true;
        } else if (ended) {
            return false;
        } else {
            out.push_back(std::move(text));
        }
    }
    return true;
}

bool put_text_list(ByteWriter& w, const std::vector<std::string>& list, size_t slots, size_t width) {
    for (size_t i = 0; i < slots; ++i) {
        // Slots past the end of the list are written as empty texts, so 10 slots of 60 take 610
        // bytes however short the list is. Items beyond `slots` are not looked at, which is why
        // encode_setup checks the list sizes first.
        const std::string_view text = i < list.size() ? std::string_view(list[i]) : std::string_view();
        if (!w.text(text, width)) return false;
    }
    return true;
}

// The position of a letter is the number of the base format, in both directions: format 2 is
// stored as S, and S reads back as 2. Reordering the letters would change what stored records
// mean.
constexpr char kind_letters[] = "TFSJU";

// Returns true so that it can close an && chain: `out` is then assigned only when the checks
// before it have passed.
bool output(const uint8_t* data, size_t size, std::string& out) {
    out.assign(reinterpret_cast<const char*>(data), size);
    return true;
}

}  // namespace

const char* cache_file_name(CacheTable table) {
    switch (table) {
        case CacheTable::setup: return "setup.ffx";
        case CacheTable::descriptions: return "felist.ffx";
        case CacheTable::announcements: return "announce.ffx";
        case CacheTable::links: return "links.ffx";
        case CacheTable::templates: return "newarea.ffx";
        case CacheTable::fileechos: return "fileecho.ffx";
    }
    return "";
}

size_t cache_record_size(CacheTable table) {
    switch (table) {
        case CacheTable::setup: return setup_size;
        case CacheTable::descriptions: return description_size;
        case CacheTable::announcements: return announcement_size;
        case CacheTable::links: return LinkSnapshot::stored_size;
        case CacheTable::templates: return template_size;
        case CacheTable::fileechos: return FileEchoSnapshot::stored_size;
    }
    return 1;
}

// ---- setup.ffx -------------------------------------------------------------

bool encode_setup(const CacheSetup& s, std::string& out) {
    uint8_t buffer[setup_size] = {};
    ByteWriter w(buffer, sizeof buffer);
    bool ok = w.u16(s.mark) && s.addresses.size() <= 40;
    for (size_t i = 0; ok && i < 40; ++i) {
        ok = i < s.addresses.size() ? put_bare(w, s.addresses[i].zone, s.addresses[i].net, s.addresses[i].node,
                                               s.addresses[i].point)
                                    : put_bare(w, 0, 0, 0, 0);
    }
    ok = ok && s.toss_files_desc.size() <= 10 && s.files_bbs.size() <= 10 && s.toss_add_files.size() <= 10 &&
         s.robot_names.size() <= 10 && s.dupe_skip.size() <= 40;
    ok = ok && put_text_list(w, s.toss_files_desc, 10, 60) && put_text_list(w, s.files_bbs, 10, 60) &&
         put_text_list(w, s.toss_add_files, 10, 60) && put_text_list(w, s.robot_names, 10, 36) &&
         put_text_list(w, s.dupe_skip, 40, 60);
    for (const std::string& dir : s.directories) ok = ok && whole_text(w, dir, 60);
    // Written for the record only: never read back, so a long value is cut.
    ok = ok && w.text(s.mailer, 36) && w.text(s.toss_add_comment, 60) && w.text(s.announce_sort, 60) &&
         w.text(s.log_levels, 10);
    for (uint8_t b : s.bytes) ok = ok && w.u8(b);
    for (uint16_t v : s.words) ok = ok && w.u16(v);
    for (uint32_t v : s.numbers) ok = ok && w.u32(v);
    // The position proves that the fields add up to the record: 5986 bytes up to the log levels,
    // 12 + 10 + 20 for the three arrays, 2 for the letters and 9 for config_crc make 6039.
    ok = ok && w.u8(static_cast<uint8_t>(s.default_route)) && w.u8(static_cast<uint8_t>(s.default_group)) &&
         w.text(s.config_crc, 8) && w.position() == setup_size;
    return ok && output(buffer, sizeof buffer, out);
}

bool decode_setup(std::string_view bytes, CacheSetup& s) {
    if (bytes.size() != setup_size) return false;
    ByteReader r(bytes);
    // Starts from defaults because the list readers append; a reused CacheSetup would otherwise
    // keep its old entries.
    s = CacheSetup{};
    if (!r.u16(s.mark) || s.mark != index_cache_mark) return false;
    if (!bare_list(r, 40, s.addresses)) return false;
    if (!text_list(r, 10, 60, s.toss_files_desc) || !text_list(r, 10, 60, s.files_bbs) ||
        !text_list(r, 10, 60, s.toss_add_files) || !text_list(r, 10, 36, s.robot_names) ||
        !text_list(r, 40, 60, s.dupe_skip))
        return false;
    for (std::string& dir : s.directories) {
        if (!strict_text(r, dir, 60)) return false;
    }
    if (!strict_text(r, s.mailer, 36) || !strict_text(r, s.toss_add_comment, 60) ||
        !strict_text(r, s.announce_sort, 60) || !strict_text(r, s.log_levels, 10))
        return false;
    // The results can be ignored: the size test at the top and the fixed widths of the fields
    // before leave 53 bytes here, 44 for these numbers and the two letters and 9 for the last
    // text.
    for (uint8_t& b : s.bytes) r.u8(b);
    for (uint16_t& v : s.words) r.u16(v);
    for (uint32_t& v : s.numbers) r.u32(v);
    uint8_t route = 0, group = 0;
    r.u8(route);
    r.u8(group);
    s.default_route = static_cast<char>(route);
    s.default_group = static_cast<char>(group);
    return strict_text(r, s.config_crc, 8) && r.remaining() == 0;
}

// ---- felist.ffx ------------------------------------------------------------

bool encode_description(const DescriptionItem& item, std::string& out) {
    uint8_t buffer[description_size] = {};
    ByteWriter w(buffer, sizeof buffer);
    return !item.name.empty() && whole_text(w, item.name, 36) && whole_text(w, item.description, 80) &&
           output(buffer, sizeof buffer, out);
}

bool decode_description(std::string_view bytes, DescriptionItem& item) {
    if (bytes.size() != description_size) return false;
    ByteReader r(bytes);
    return strict_text(r, item.name, 36) && strict_text(r, item.description, 80) && !item.name.empty();
}

// ---- announce.ffx ----------------------------------------------------------

bool encode_announcement(const AnnounceRecord& a, std::string& out) {
    uint8_t buffer[announcement_size] = {};
    ByteWriter w(buffer, sizeof buffer);
    // The format is bounded before it indexes kind_letters, and `from` is tested before it is
    // dereferenced. A domain is refused because the 8 bytes of a bare address have no room for it,
    // and the address would come back changed.
    if (a.base_format > 4 || !a.from || a.from->zone == 0 || !a.from->domain.empty()) return false;
    if (a.destination && (a.destination->zone == 0 || !a.destination->domain.empty())) return false;
    const char letters[2] = {kind_letters[a.base_format], a.base_class};
    // A missing destination is written as four zeros, which the decoder reads back as none.
    const bool ok = whole_text(w, std::string_view(letters, 2), 2) && whole_text(w, a.base_path, 60) &&
                    whole_text(w, a.area_mask, 26) && whole_text(w, a.reserved, 16) && put_bare(w, *a.from) &&
                    (a.destination ? put_bare(w, *a.destination) : put_bare(w, 0, 0, 0, 0));
    return ok && output(buffer, sizeof buffer, out);
}

bool decode_announcement(std::string_view bytes, AnnounceRecord& a) {
    if (bytes.size() != announcement_size) return false;
    ByteReader r(bytes);
    std::string letters;
    BareAddress from, destination;
    a = AnnounceRecord{};
    if (!strict_text(r, letters, 2) || letters.size() != 2 || !strict_text(r, a.base_path, 60) ||
        !strict_text(r, a.area_mask, 26) || !strict_text(r, a.reserved, 16) || !bare(r, from) ||
        !bare(r, destination))
        return false;
    // Only the five letters are searched, not the zero that ends the array, so a stored zero byte
    // is not taken for a sixth kind.
    const char* kind = std::char_traits<char>::find(kind_letters, 5, letters[0]);
    if (!kind || (letters[1] != 'E' && letters[1] != 'N' && letters[1] != 'L')) return false;
    if (a.area_mask.empty() || !a.reserved.empty() || from.zone == 0) return false;
    // Zone 0 means no destination only when the other three numbers are zero too; 0:0/5.0 rejects
    // the record.
    if (destination.zone == 0 && !all_zero(destination)) return false;
    a.base_format = static_cast<uint8_t>(kind - kind_letters);
    a.base_class = letters[1];
    a.from = item_of(from);
    if (destination.zone != 0) a.destination = item_of(destination);
    return true;
}

// ---- links.ffx -------------------------------------------------------------

bool encode_link(const LinkRecord& link, std::string& out) {
    if (link.address.zone == 0 || !link.address.domain.empty() || link.sysop.size() > 36 ||
        link.password.size() > 16 || link.groups.size() > 26)
        return false;
    // The flags exist as text only in the snapshot, so their width is tested after it is made; the
    // other widths are tested on the link itself.
    const LinkSnapshot snapshot = snapshot_of_link(link);
    if (snapshot.flags.size() > 60) return false;
    uint8_t buffer[LinkSnapshot::stored_size];
    snapshot.store(buffer);
    return output(buffer, sizeof buffer, out);
}

bool decode_link(std::string_view bytes, LinkRecord& link) {
    if (bytes.size() != LinkSnapshot::stored_size) return false;
    // The fields are checked strictly first; the snapshot reader then builds the link.
    ByteReader r(bytes);
    // One scratch string serves all four texts: only their form matters here, and the values come
    // from the snapshot below. After the skipped byte, 37 + 17 + 61 + 27 + 8 bytes complete the
    // 151.
    std::string text;
    BareAddress a;
    if (!r.skip(1) || !strict_text(r, text, 36) || !strict_text(r, text, 16) || !strict_text(r, text, 60) ||
        !strict_text(r, text, 26) || !bare(r, a) || a.zone == 0)
        return false;
    const LinkSnapshot snapshot = LinkSnapshot::load(reinterpret_cast<const uint8_t*>(bytes.data()));
    // Whatever link_from_snapshot would log about a bad record is swallowed; the caller learns of
    // it from the false result.
    NullLog quiet;
    if (!link_from_snapshot(snapshot, quiet, link)) return false;
    // Only the canonical text the writer stores reads back to the same flags.
    return link_flags_text(link.flags) == snapshot.flags;
}

// ---- newarea.ffx -----------------------------------------------------------

bool encode_template(const CreateTemplate& t, std::string& out) {
    if (t.uplink.zone == 0 || !t.uplink.domain.empty() || t.links.size() > template_links) return false;
    // The zero fill matters: only used link slots are written below, and the first untouched one
    // reads as zone 0 and ends the list. With 3 links, 24 of the 800 bytes are written and 776
    // stay zero.
    uint8_t buffer[template_size] = {};
    ByteWriter w(buffer, sizeof buffer);
    bool ok = w.u8(static_cast<uint8_t>(t.group)) && whole_text(w, t.path, 60) &&
              whole_text(w, t.flags ? fileecho_flags_text(*t.flags) : std::string(), 60) && put_bare(w, t.uplink);
    // A link of zone 0 would look like the end of the list, so it fails the whole template.
    for (const FileEchoLink& link : t.links) ok = ok && link.address.zone != 0 && put_bare(w, link.address);
    return ok && output(buffer, sizeof buffer, out);
}

bool decode_template(std::string_view bytes, CreateTemplate& t, std::string& flag_text) {
    if (bytes.size() != template_size) return false;
    ByteReader r(bytes);
    t = CreateTemplate{};
    uint8_t group = 0;
    BareAddress uplink;
    std::vector<BareAddress> links;
    if (!r.u8(group) || !strict_text(r, t.path, 60) || !strict_text(r, flag_text, 60) || !bare(r, uplink) ||
        uplink.zone == 0 || !bare_list(r, template_links, links))
        return false;
    t.group = static_cast<char>(group);
    t.uplink = item_of(uplink);
    // Modes and pause marks are not stored: cached links are full and active.
    for (const BareAddress& a : links) {
        FileEchoLink link;
        link.address = item_of(a);
        t.links.push_back(link);
    }
    return true;
}

// ---- fileecho.ffx ----------------------------------------------------------

bool encode_fileecho(const FileEchoRecord& f, std::string& out) {
    if (f.name.empty() || f.name.size() > 36 || f.path.size() > 60 || f.description.size() > 80 ||
        f.group.size() > 26 || f.links.size() > FileEchoSnapshot::max_links)
        return false;
    FileEchoSnapshot snapshot;
    fileecho_snapshot_of(snapshot, f);
    if (snapshot.flags.size() > 60) return false;
    // The decoder demands zeros in place of a domain and a valid byte of 0 or 1, so links that
    // break either rule are refused before anything is stored.
    for (const FileEchoLink& link : f.links) {
        if (link.address.zone == 0 || !link.address.domain.empty() || link.address.valid > 1) return false;
    }
    out.resize(FileEchoSnapshot::stored_size);
    snapshot.store(reinterpret_cast<uint8_t*>(out.data()));
    return true;
}

bool decode_fileecho(std::string_view bytes, FileEchoRecord& f, std::string& flag_text) {
    if (bytes.size() != FileEchoSnapshot::stored_size) return false;
    ByteReader r(bytes);
    f = FileEchoRecord{};
    if (!strict_text(r, f.name, 36) || f.name.empty() || !strict_text(r, f.path, 60) ||
        !strict_text(r, flag_text, 60) || !strict_text(r, f.description, 80) || !strict_text(r, f.group, 26))
        return false;
    // Entries in list order up to the first zone 0, then nothing but zeros.
    constexpr size_t domain_bytes = FidoAddress::stored_size - 9;  // length byte and characters
    // Counted without moving the reader: the first two bytes of an entry are its zone. The bound
    // stops a full list at 512 entries, where no zone 0 follows.
    size_t used = 0;
    while (used < FileEchoSnapshot::max_links && load_u16(r.here() + used * FileEchoSnapshot::link_size) != 0) ++used;
    f.links.reserve(used);
    for (size_t i = 0; i < used; ++i) {
        const uint8_t* e = r.here();
        r.skip(FileEchoSnapshot::link_size);
        // An entry holds the four numbers in bytes 0 to 7, then the domain field, the valid byte
        // and the mode letter, 27 bytes in all: the texts take 267 of the 14091 bytes and 512
        // entries the other 13824.
        for (size_t k = 8; k < 8 + domain_bytes; ++k) {
            if (e[k] != 0) return false;
        }
        const uint8_t valid = e[FidoAddress::stored_size - 1];
        const char mode = static_cast<char>(e[FidoAddress::stored_size]);
        if (valid > 1 || (mode != '&' && mode != '+' && mode != '*')) return false;
        FileEchoLink link;
        link.address.zone = load_u16(e);
        link.address.net = load_u16(e + 2);
        link.address.node = load_u16(e + 4);
        link.address.point = load_u16(e + 6);
        link.address.valid = valid;
        link.mode = mode;
        f.links.push_back(std::move(link));
    }
    // After the last entry nothing but zeros: compared as one block, since
    // most of a record is this fill.
    static const uint8_t zeros[FileEchoSnapshot::stored_size] = {};
    // With 3 links, 509 entries of 27 bytes, 13743 in all, have to be zero. With 512 links nothing
    // remains, and comparing no bytes succeeds.
    if (r.remaining() != (FileEchoSnapshot::max_links - used) * FileEchoSnapshot::link_size ||
        std::memcmp(r.here(), zeros, r.remaining()) != 0)
        return false;
    // The stored order is the list order; anything else is not the writer's.
    for (size_t i = 1; i < f.links.size(); ++i) {
        // The key is a weighted sum and not unique: 2:5030/100.2 and 2:5030/101.0 both give 20338.
        // It cannot overflow, since four 16-bit numbers reach at most 15 * 65535.
        const auto key = [](const AddressItem& a) { return 8u * a.zone + 4u * a.net + 2u * a.node + a.point; };
        if (key(f.links[i - 1].address) > key(f.links[i].address)) return false;
        // The list is sorted up to here, so equal keys stand next to each other, and walking back
        // while the key stays the same is enough to find a repeated address.
        for (size_t j = i; j-- > 0 && key(f.links[j].address) == key(f.links[i].address);) {
            if (same_address(f.links[j].address, f.links[i].address)) return false;
        }
    }
    return true;
}

// ---- comparison ------------------------------------------------------------

namespace {

// Returns references, so the LinkFlags must outlive the comparison. A flag added to LinkFlags has
// to be listed here too, or a cached link that lost it would still compare equal.
auto fields(const LinkFlags& f) {
    return std::tie(f.auto_create, f.level, f.passive, f.max_forwards, f.flag_n, f.flag_v, f.flag_i, f.flag_y,
                    f.may_replace, f.reply_kill, f.reply_hold, f.reply_crash);
}

// Two empty values are equal. Once has_value agrees, testing `a` alone is enough to keep both from
// being dereferenced while empty.
bool same_optional(const std::optional<AddressItem>& a, const std::optional<AddressItem>& b) {
    return a.has_value() == b.has_value() && (!a || same_item(*a, *b));
}

bool same_flags(const FileEchoFlags& a, const FileEchoFlags& b) {
    return same_optional(a.hatch_address, b.hatch_address) && a.flag_zero == b.flag_zero &&
           a.invisible == b.invisible;
}

// Order counts, and so do the mode and the address's valid mark. A template link with a mode other
// than the default therefore compares unequal after decoding, which does not restore modes.
bool same_links(const std::vector<FileEchoLink>& a, const std::vector<FileEchoLink>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same_item(a[i].address, b[i].address) || a[i].mode != b[i].mode) return false;
    }
    return true;
}

}  // namespace

bool same_item(const AddressItem& a, const AddressItem& b) {
    return same_address(a, b) && a.domain == b.domain && a.valid == b.valid;
}

bool same_item(const DescriptionItem& a, const DescriptionItem& b) {
    return a.name == b.name && a.description == b.description;
}

bool same_item(const AnnounceRecord& a, const AnnounceRecord& b) {
    return a.base_format == b.base_format && a.base_class == b.base_class && a.base_path == b.base_path &&
           same_optional(a.from, b.from) && a.area_mask == b.area_mask && a.reserved == b.reserved &&
           same_optional(a.destination, b.destination);
}

bool same_item(const LinkRecord& a, const LinkRecord& b) {
    return same_item(a.address, b.address) && a.sysop == b.sysop && a.password == b.password &&
           fields(a.flags) == fields(b.flags) && a.groups == b.groups && a.route == b.route;
}

bool same_item(const CreateTemplate& a, const CreateTemplate& b) {
    // The flags are dereferenced only after has_value is known to agree, so testing one side
    // covers both.
    return same_item(a.uplink, b.uplink) && a.group == b.group && a.path == b.path && same_links(a.links, b.links) &&
           a.flags.has_value() == b.flags.has_value() && (!a.flags || same_flags(*a.flags, *b.flags));
}

bool same_item(const FileEchoRecord& a, const FileEchoRecord& b) {
    return a.name == b.name && a.path == b.path && same_flags(a.flags, b.flags) && a.description == b.description &&
           a.group == b.group && same_links(a.links, b.links);
}

}  // namespace tessera::core
