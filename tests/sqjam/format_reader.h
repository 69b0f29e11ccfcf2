// A small reader of Squish and JAM files written from the published formats,
// independent of the plug-in's classes: the tests judge what the plug-in
// writes with it. check_squish / check_jam walk every structure and return
// the list of problems found (empty when the base is sound).
//
// What other writers leave is sound too: Squish index records behind
// num_msg that are blank (0, 0xFFFFFFFF, 0xFFFFFFFF), JAM messages deleted
// in place (the header's deleted bit, the index record blanked or kept).
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../vellum/vellum_test_support.h"

namespace sqjam_test {

// Decodes Squish and JAM message bases from whole files held in strings, judges them, and can lay
// out a raw JAM base for reading tests. read_squish and read_jam load the files first, then follow
// chains or index records and fill a view; check_squish and check_jam work on that view and
// collect a line of text for a broken rule. Numbers are little-endian and read with at(), so a
// position past the end throws std::out_of_range. The two reference functions recompute the hashes
// and checksums a writer must have stored. write_raw_jam goes the other way and computes no
// checksums.
inline uint32_t u16_at(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b.at(at)) | (static_cast<uint8_t>(b.at(at + 1)) << 8);
}
// The bytes 53 44 AE AF give 0x4453 and 0xAFAE, joined to 0xAFAE4453, the frame id check_squish
// looks for. The halves are unsigned, so the shift by 16 cannot run into a sign bit.
inline uint32_t u32_at(const std::string& b, size_t at) {
    return u16_at(b, at) | (u16_at(b, at + 2) << 16);
}
// A field that fills its width has no zero; find then gives npos and the whole width is returned.
inline std::string cstr(const std::string& b, size_t at, size_t width) {
    const std::string field = b.substr(at, width);
    return field.substr(0, field.find('\0'));
}

// The name hash of the Squish index, bit by bit as published.
inline uint32_t reference_squish_hash(const std::string& name) {
    uint32_t h = 0;
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        // For "AB" the value goes from 0x61 to 0x610 + 0x62 = 0x672. Once the top four bits are in
        // use, they are also merged into bits 4 to 7 and leave h with the next shift.
        h = (h << 4) + c;
        const uint32_t g = h & 0xF0000000u;
        if (g) {
            h |= g >> 24;
            h |= g;
        }
    }
    // Bit 31 stays clear for check_squish, which sets it for received messages. An empty name
    // gives 0.
    return h & 0x7FFFFFFF;
}

// CRC-32 bit by bit over the lower-cased text, without the final inversion.
inline uint32_t reference_jam_crc(const std::string& text) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        crc ^= c;
        // 0u - (crc & 1u) is all ones for an odd crc and zero for an even one, so the polynomial
        // is applied without a branch. Empty text never gets here and returns 0xFFFFFFFF, the
        // value check_jam expects where no MSGID is stored.
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// --- Squish ----------------------------------------------------------------------

struct SquishFrame {
    uint32_t offset = 0, id = 0, next = 0, prev = 0, frame_length = 0, msg_length = 0, clen = 0;
    uint16_t type = 0;
};

// from, to, subject and ftsc_date end before their first zero, while control and text keep their
// terminating zeros, which check_squish has to see.
struct SquishMessage {
    SquishFrame frame;
    uint32_t attr = 0, umsgid = 0, date_written = 0, date_arrived = 0;
    std::string from, to, subject, ftsc_date, control, text;
    uint16_t orig[4] = {}, dest[4] = {};
};

struct SquishBaseView {
    std::string sqd, sqi;
    uint32_t len = 0, num_msg = 0, high_msg = 0, uid = 0, begin = 0, last = 0, free = 0, last_free = 0, end = 0;
    std::vector<uint32_t> chain;       // message chain, offsets in order
    std::vector<uint32_t> free_chain;  // free chain, offsets in order
    struct Index {
        uint32_t frame, umsgid, hash;
    };
    std::vector<Index> index;  // the records of the num_msg messages
    std::vector<Index> beyond;  // records behind them
};

inline SquishFrame squish_frame(const std::string& sqd, uint32_t offset) {
    SquishFrame f;
    f.offset = offset;
    f.id = u32_at(sqd, offset);
    f.next = u32_at(sqd, offset + 4);
    f.prev = u32_at(sqd, offset + 8);
    f.frame_length = u32_at(sqd, offset + 12);
    f.msg_length = u32_at(sqd, offset + 16);
    f.clen = u32_at(sqd, offset + 20);
    f.type = static_cast<uint16_t>(u16_at(sqd, offset + 24));
    return f;
}

inline SquishMessage squish_message(const std::string& sqd, uint32_t offset) {
    SquishMessage m;
    m.frame = squish_frame(sqd, offset);
    // The message header starts behind the 28-byte frame header and is 238 bytes long, with
    // control information and text after it. With msg_length 300 and clen 20 the text is 300 - 238
    // - 20 = 42 bytes at h + 258. msg_length must be at least 238 + clen, as the subtraction is
    // unsigned.
    const size_t h = offset + 28;
    m.attr = u32_at(sqd, h);
    m.from = cstr(sqd, h + 4, 36);
    m.to = cstr(sqd, h + 40, 36);
    m.subject = cstr(sqd, h + 76, 72);
    for (int i = 0; i < 4; ++i) {
        m.orig[i] = static_cast<uint16_t>(u16_at(sqd, h + 148 + 2 * i));
        m.dest[i] = static_cast<uint16_t>(u16_at(sqd, h + 156 + 2 * i));
    }
    m.date_written = u32_at(sqd, h + 164);
    m.date_arrived = u32_at(sqd, h + 168);
    m.umsgid = u32_at(sqd, h + 214);
    m.ftsc_date = cstr(sqd, h + 218, 20);
    m.control = sqd.substr(h + 238, m.frame.clen);
    m.text = sqd.substr(h + 238 + m.frame.clen, m.frame.msg_length - 238 - m.frame.clen);
    return m;
}

inline SquishBaseView read_squish(const std::string& base) {
    SquishBaseView v;
    v.sqd = vellum_test::read_file(base + ".sqd");
    v.sqi = vellum_test::read_file(base + ".sqi");
    const std::string& d = v.sqd;
    v.len = u16_at(d, 0);
    v.num_msg = u32_at(d, 4);
    v.high_msg = u32_at(d, 8);
    v.uid = u32_at(d, 20);
    v.begin = u32_at(d, 104);
    v.last = u32_at(d, 108);
    v.free = u32_at(d, 112);
    v.last_free = u32_at(d, 116);
    v.end = u32_at(d, 120);
    // A frame needs at least 28 bytes, so a chain of separate frames has at most size / 28
    // entries; the bound ends a chain that loops. In a file of 2800 bytes the walk stops at 101
    // entries.
    for (uint32_t at = v.begin; at != 0 && v.chain.size() <= d.size() / 28; at = u32_at(d, at + 4)) v.chain.push_back(at);
    for (uint32_t at = v.free; at != 0 && v.free_chain.size() <= d.size() / 28; at = u32_at(d, at + 4)) v.free_chain.push_back(at);
    for (size_t at = 0; at + 12 <= v.sqi.size(); at += 12) {
        // The first num_msg records go to index and later ones to beyond. An incomplete record at
        // the end is passed over here; check_squish reports it from the size.
        const SquishBaseView::Index record{u32_at(v.sqi, at), u32_at(v.sqi, at + 4), u32_at(v.sqi, at + 8)};
        (v.index.size() < v.num_msg ? v.index : v.beyond).push_back(record);
    }
    return v;
}

// Every rule of the format that a writer must keep. Other writers leave the
// terminating zeros of control information and text out; `zeros` asks for them.
inline std::vector<std::string> check_squish(const std::string& base, bool zeros = true) {
    std::vector<std::string> problems;
    auto fail = [&](const std::string& p) { problems.push_back(p); };
    const SquishBaseView v = read_squish(base);
    const std::string& d = v.sqd;
    if (d.size() < 256) return {"data file shorter than its header"};
    if (v.len != 256) fail("len is not 256");
    if (u16_at(d, 130) != 28) fail("sz_sqhdr is not 28");
    if (v.end != d.size()) fail("end_frame " + std::to_string(v.end) + " is not the file size " + std::to_string(d.size()));
    if (v.sqi.size() % 12 != 0) fail("index size not a multiple of 12");
    // index never holds more than num_msg records, so a difference means that the index has too
    // few.
    if (v.num_msg != v.index.size()) fail("num_msg above the index's records");
    for (const auto& r : v.beyond) {
        if (r.frame != 0 || r.umsgid != 0xFFFFFFFF || r.hash != 0xFFFFFFFF) fail("a record behind num_msg is not blank");
    }
    if (v.high_msg != v.num_msg) fail("high_msg differs from num_msg");
    if (v.chain.size() != v.index.size()) fail("message chain holds " + std::to_string(v.chain.size()) + " frames, index " + std::to_string(v.index.size()));
    // Frames lie inside the file and do not overlap.
    std::map<uint32_t, uint32_t> spans;
    // Checks one frame and notes its span. It returns early when fewer than 28 bytes are left,
    // since the header could not be read. prev is the offset of the frame before it in the chain,
    // 0 for the first. Both chains share spans, so a frame listed twice, or as message and free at
    // once, is found by its offset.
    auto check_frame = [&](uint32_t at, uint16_t type, uint32_t prev, const std::string& chain) {
        if (at < 256 || at + 28 > d.size()) return fail(chain + " frame outside the file");
        const SquishFrame f = squish_frame(d, at);
        if (f.id != 0xAFAE4453) fail(chain + " frame without id");
        if (f.type != type) fail(chain + " frame of type " + std::to_string(f.type));
        if (f.prev != prev) fail(chain + " frame with wrong prev_frame");
        // Widened to 64 bits so that a damaged frame_length close to 4 GB cannot wrap around and
        // pass.
        if (uint64_t{at} + 28 + f.frame_length > d.size()) fail(chain + " frame passes the file end");
        if (type == 0 && f.msg_length > f.frame_length) fail("msg_length above frame_length");
        if (!spans.emplace(at, at + 28 + f.frame_length).second) fail("frame in two chains");
    };
    for (size_t i = 0; i < v.chain.size(); ++i) check_frame(v.chain[i], 0, i == 0 ? 0 : v.chain[i - 1], "message");
    for (size_t i = 0; i < v.free_chain.size(); ++i) check_frame(v.free_chain[i], 1, i == 0 ? 0 : v.free_chain[i - 1], "free");
    if (v.last != (v.chain.empty() ? 0 : v.chain.back())) fail("last_frame is not the chain's end");
    if (v.last_free != (v.free_chain.empty() ? 0 : v.free_chain.back())) fail("last_free_frame is not the free chain's end");
    // The map yields frames by offset, and reach is the furthest end so far. A frame at 256 with
    // frame_length 300 ends at 584, so another at 500 is an overlap. Gaps between frames are not
    // reported.
    uint32_t reach = 256;
    for (const auto& [start, end] : spans) {
        if (start < reach) fail("frames overlap at " + std::to_string(start));
        reach = std::max(reach, end);
    }
    // The index follows the chain: frame, umsgid and hash of each message.
    uint32_t last_id = 0;
    for (size_t i = 0; i < v.index.size() && i < v.chain.size(); ++i) {
        const auto& r = v.index[i];
        if (r.frame != v.chain[i]) fail("index record " + std::to_string(i) + " names another frame");
        const SquishMessage m = squish_message(d, v.chain[i]);
        if (r.umsgid != m.umsgid) fail("index umsgid differs from the header");
        if (r.umsgid <= last_id) fail("umsgids not ascending");
        if (r.umsgid >= v.uid) fail("umsgid not below uid");
        last_id = r.umsgid;
        // A received message's hash carries the high bit.
        const uint32_t hash = reference_squish_hash(m.to) | ((m.attr & 0x4) != 0 ? 0x80000000u : 0);
        if (r.hash != hash) fail("hash of '" + m.to + "' is wrong");
        if (zeros && (m.frame.clen == 0 || m.control.back() != '\0')) fail("control information without its zero");
        // A single zero byte is accepted: it is empty control information with only its
        // terminator.
        if (!m.control.empty() && m.control[0] != '\x01' && m.control != std::string(1, '\0')) fail("control information not starting with SOH");
        if (zeros && (m.text.empty() || m.text.back() != '\0')) fail("text without its zero");
    }
    return problems;
}

// --- JAM -------------------------------------------------------------------------

struct JamSubfield {
    uint16_t lo_id = 0, hi_id = 0;
    std::string data;
};

// number comes from the index and msg_num from the header, so check_jam can compare the two.
struct JamMessage {
    uint32_t number = 0;  // BaseMsgNum + index position
    bool deleted = false;  // the header's deleted bit
    uint32_t offset = 0;
    std::string signature;
    uint16_t revision = 0;
    uint32_t subfield_len = 0, msgid_crc = 0, reply_crc = 0, date_written = 0, date_processed = 0, msg_num = 0,
             attribute = 0, txt_offset = 0, txt_len = 0, password_crc = 0;
    std::vector<JamSubfield> subfields;
    std::string text;
    std::string field(uint16_t lo_id) const {
        for (const auto& s : subfields) {
            if (s.lo_id == lo_id) return s.data;
        }
        return "<none>";
    }
};

struct JamBaseView {
    std::string jhr, jdx, jdt;
    uint32_t date_created = 0, mod_counter = 0, active = 0, password = 0, base_num = 0;
    struct Index {
        uint32_t to_crc, offset;
    };
    // Keeps blank records too, whereas messages skips those without a usable header. Positions in
    // the two vectors can therefore differ, and number links them.
    std::vector<Index> index;
    std::vector<JamMessage> messages;  // the headers the index points at, in index order, deleted ones included
    // The messages a reader shows: not deleted, in index order.
    std::vector<JamMessage> live() const {
        std::vector<JamMessage> out;
        for (const auto& m : messages) {
            if (!m.deleted) out.push_back(m);
        }
        return out;
    }
};

// Reads without judging: the caller has to make sure that 76 bytes lie at offset and that v.jdt is
// loaded.
inline JamMessage jam_message(const JamBaseView& v, uint32_t offset) {
    JamMessage m;
    const std::string& h = v.jhr;
    m.offset = offset;
    m.signature = h.substr(offset, 4);
    m.revision = static_cast<uint16_t>(u16_at(h, offset + 4));
    m.subfield_len = u32_at(h, offset + 8);
    m.msgid_crc = u32_at(h, offset + 16);
    m.reply_crc = u32_at(h, offset + 20);
    m.date_written = u32_at(h, offset + 36);
    m.date_processed = u32_at(h, offset + 44);
    m.msg_num = u32_at(h, offset + 48);
    m.attribute = u32_at(h, offset + 52);
    m.deleted = (m.attribute & 0x80000000u) != 0;
    m.txt_offset = u32_at(h, offset + 60);
    m.txt_len = u32_at(h, offset + 64);
    m.password_crc = u32_at(h, offset + 68);
    // A subfield is an 8-byte head and its data. With subfield_len 30 and data of 10 and 4 bytes,
    // at moves by 18 and then 12, and no further head fits. substr shortens data at the end of the
    // string, which check_jam notices because the sizes no longer add up.
    for (size_t at = offset + 76; at + 8 <= offset + 76 + m.subfield_len;) {
        JamSubfield s;
        s.lo_id = static_cast<uint16_t>(u16_at(h, at));
        s.hi_id = static_cast<uint16_t>(u16_at(h, at + 2));
        const uint32_t len = u32_at(h, at + 4);
        s.data = h.substr(at + 8, len);
        at += 8 + len;
        m.subfields.push_back(s);
    }
    m.text = v.jdt.substr(m.txt_offset, m.txt_len);
    return m;
}

inline JamBaseView read_jam(const std::string& base) {
    JamBaseView v;
    v.jhr = vellum_test::read_file(base + ".jhr");
    v.jdx = vellum_test::read_file(base + ".jdx");
    v.jdt = vellum_test::read_file(base + ".jdt");
    v.date_created = u32_at(v.jhr, 4);
    v.mod_counter = u32_at(v.jhr, 8);
    v.active = u32_at(v.jhr, 12);
    v.password = u32_at(v.jhr, 16);
    v.base_num = u32_at(v.jhr, 20);
    for (size_t at = 0; at + 8 <= v.jdx.size(); at += 8) v.index.push_back({u32_at(v.jdx, at), u32_at(v.jdx, at + 4)});
    for (size_t i = 0; i < v.index.size(); ++i) {
        const auto& r = v.index[i];
        // A blank or out-of-range record yields no message but still uses up its number: with
        // base_num 5 the record at position 2 is message 7, whatever came before it.
        if (r.offset == 0xFFFFFFFF || uint64_t{r.offset} + 76 > v.jhr.size()) continue;
        v.messages.push_back(jam_message(v, r.offset));
        v.messages.back().number = static_cast<uint32_t>(v.base_num + i);
    }
    return v;
}

inline std::vector<std::string> check_jam(const std::string& base) {
    std::vector<std::string> problems;
    auto fail = [&](const std::string& p) { problems.push_back(p); };
    const JamBaseView v = read_jam(base);
    if (v.jhr.size() < 1024) return {"header file shorter than its base header"};
    if (v.jhr.substr(0, 4) != std::string("JAM\0", 4)) fail("base header signature");
    if (v.jdx.size() % 8 != 0) fail("index size not a multiple of 8");
    size_t blank = 0;
    std::map<uint32_t, size_t> record_of;  // header offset -> index position
    for (size_t i = 0; i < v.index.size(); ++i) {
        const auto& r = v.index[i];
        if (r.offset == 0xFFFFFFFF) {
            ++blank;
            if (r.to_crc != 0xFFFFFFFF) fail("blank index record " + std::to_string(i) + " with a ToCRC");
            continue;
        }
        record_of[r.offset] = i;
    }
    // read_jam left out blank records and those pointing past the header file, so what is missing
    // here is the second kind: 10 records with 2 blank and 7 messages mean one bad offset.
    if (v.messages.size() + blank != v.index.size()) fail("index record pointing outside the header file");
    if (v.active != v.live().size()) fail("ActiveMsgs " + std::to_string(v.active) + " differs from the " +
                                          std::to_string(v.live().size()) + " messages not deleted");
    // Headers follow each other from the base header on; a program that
    // rebuilds the index from them must find no live header the index lacks.
    for (uint64_t at = 1024; at + 76 <= v.jhr.size();) {
        const JamMessage h = jam_message(v, static_cast<uint32_t>(at));
        // Without a signature the length of this block is unknown, so the next header cannot be
        // located and the walk ends.
        if (h.signature != std::string("JAM\0", 4)) {
            fail("no header at " + std::to_string(at));
            break;
        }
        if (!h.deleted && !record_of.count(static_cast<uint32_t>(at))) fail("live header at " + std::to_string(at) + " without index record");
        at += 76 + uint64_t{h.subfield_len};
    }
    std::set<uint32_t> offsets;
    for (size_t i = 0; i < v.messages.size(); ++i) {
        const JamMessage& m = v.messages[i];
        const std::string n = "message " + std::to_string(m.number) + ": ";
        if (m.msg_num != m.number) fail(n + "MessageNumber " + std::to_string(m.msg_num));
        if (m.signature != std::string("JAM\0", 4)) fail(n + "header signature");
        if (m.revision != 1) fail(n + "revision");
        if (m.offset < 1024) fail(n + "header inside the base header");
        if (!offsets.insert(m.offset).second) fail(n + "header shared");
        if (uint64_t{m.offset} + 76 + m.subfield_len > v.jhr.size()) fail(n + "subfields pass the file end");
        if (uint64_t{m.txt_offset} + m.txt_len > v.jdt.size()) fail(n + "text passes the file end");
        size_t used = 0;
        for (const auto& s : m.subfields) {
            used += 8 + s.data.size();
            if (s.hi_id != 0) fail(n + "HiID not 0");
        }
        if (used != m.subfield_len) fail(n + "subfields do not fill SubfieldLen exactly");
        // Subtracting base_num leads back to the index position. A message without subfield 3 is
        // held to the value for empty text, 0xFFFFFFFF. Deleted messages whose index record was
        // kept are held to this too.
        if (v.index[m.number - v.base_num].to_crc != reference_jam_crc(m.field(3) == "<none>" ? "" : m.field(3))) fail(n + "ToCRC");
        const std::string msgid = m.field(4);
        if (msgid != "<none>" && m.msgid_crc != reference_jam_crc(msgid)) fail(n + "MSGIDcrc");
        if (msgid == "<none>" && m.msgid_crc != 0xFFFFFFFF) fail(n + "MSGIDcrc without MSGID");
        const std::string reply = m.field(5);
        if (reply != "<none>" && m.reply_crc != reference_jam_crc(reply)) fail(n + "REPLYcrc");
        if (m.text.find('\x01') != std::string::npos) fail(n + "kludge in the text");
    }
    return problems;
}

}  // namespace sqjam_test

namespace sqjam_test {

// A JAM base built byte by byte, for reading tests and damaged input.
struct RawJamMessage {
    std::vector<std::pair<uint16_t, std::string>> subfields;
    std::string text;
    uint32_t attribute = 0;
    uint32_t date_written = 0;
};

// Overwrites four bytes, low byte first: 0x01020304 becomes 04 03 02 01. The string must already
// be long enough, as at() throws and does not extend it.
inline void put32(std::string& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Index records keep a to_crc of 0 and the CRC fields of the headers stay 0xFFFFFFFF whatever the
// subfields hold, so the result suits reading tests and not check_jam. The active count takes in
// the messages whose attribute marks them deleted.
inline void write_raw_jam(const std::string& base, const std::vector<RawJamMessage>& messages, uint32_t base_num = 1) {
    std::string jhr(1024, '\0'), jdx, jdt;
    jhr.replace(0, 4, std::string("JAM\0", 4));
    put32(jhr, 12, static_cast<uint32_t>(messages.size()));
    put32(jhr, 16, 0xFFFFFFFF);
    put32(jhr, 20, base_num);
    for (size_t i = 0; i < messages.size(); ++i) {
        const RawJamMessage& m = messages[i];
        std::string area;
        for (const auto& [id, data] : m.subfields) {
            std::string head(8, '\0');
            head[0] = static_cast<char>(id & 0xFF);
            head[1] = static_cast<char>(id >> 8);
            put32(head, 4, static_cast<uint32_t>(data.size()));
            area += head + data;
        }
        std::string h(76, '\0');
        h.replace(0, 4, std::string("JAM\0", 4));
        h[4] = 1;
        put32(h, 8, static_cast<uint32_t>(area.size()));
        put32(h, 16, 0xFFFFFFFF);
        put32(h, 20, 0xFFFFFFFF);
        put32(h, 36, m.date_written);
        put32(h, 48, static_cast<uint32_t>(base_num + i));
        put32(h, 52, m.attribute);
        // Taken before the text is appended below, so the size of jdt is where this text will
        // begin.
        put32(h, 60, static_cast<uint32_t>(jdt.size()));
        put32(h, 64, static_cast<uint32_t>(m.text.size()));
        put32(h, 68, 0xFFFFFFFF);
        std::string record(8, '\0');
        // The header is appended only afterwards, so this is its own offset: the first lands at
        // 1024 and, with 20 bytes of subfields, the second at 1024 + 76 + 20 = 1120.
        put32(record, 4, static_cast<uint32_t>(jhr.size()));
        jdx += record;
        jhr += h + area;
        jdt += m.text;
    }
    vellum_test::write_file(base + ".jhr", jhr);
    vellum_test::write_file(base + ".jdx", jdx);
    vellum_test::write_file(base + ".jdt", jdt);
    vellum_test::write_file(base + ".jlr", "");
}

}  // namespace sqjam_test
