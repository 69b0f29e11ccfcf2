// The storage-independent part of every message base: positioning, lines of
// the message text, kludge maintenance and the address kludges.
#include "plugins/vellum/message_base.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/address.h"
#include "platform/system.h"

namespace tessera {

// --- small value types -------------------------------------------------------

std::string base_address_text_3d(const BaseAddress& a) {
    // INTL lines use this form without the point, because the point goes into an FMPT or TOPT line
    // of its own.
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

std::string base_address_text(const BaseAddress& a) {
    std::string text = base_address_text_3d(a);
    if (a.point != 0) text += "." + std::to_string(a.point);
    return text;
}

BaseTimestamp timestamp_now() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const int64_t seconds = ms / 1000;
    const std::tm tm = platform::local_time(seconds);
    BaseTimestamp ts;
    ts.hour = static_cast<uint16_t>(tm.tm_hour);
    ts.minute = static_cast<uint16_t>(tm.tm_min);
    // A leap second can give tm_sec the value 60, which is stored as 59 so that the field stays in
    // the clock range.
    ts.second = static_cast<uint16_t>(std::min(tm.tm_sec, 59));
    ts.hundredths = static_cast<uint16_t>((ms % 1000) / 10);
    ts.day = static_cast<uint16_t>(tm.tm_mday);
    ts.month = static_cast<uint16_t>(tm.tm_mon + 1);
    ts.year = static_cast<uint16_t>(tm.tm_year + 1900);
    return ts;
}

// The date fills the low 16 bits and the time the high 16. 2024-03-15 10:30:45 gives date 0x586F
// and time 0x53D6, so 0x53D6586F. Seconds are halved to fit five bits, so 45 comes back as 44, and
// the seven year bits reach from 1980 to 2107.
uint32_t pack_dos_date(const BaseTimestamp& ts) {
    const uint32_t date = (ts.day & 31u) | ((ts.month & 15u) << 5) | ((static_cast<uint32_t>(ts.year - 1980) & 127u) << 9);
    const uint32_t time = ((ts.second / 2u) & 31u) | ((ts.minute & 63u) << 5) | ((ts.hour & 31u) << 11);
    return date | (time << 16);
}

// No field is checked: a packed value of 0 comes back as day 0, month 0 of 1980, so callers can
// meet dates that are not in the calendar.
BaseTimestamp unpack_dos_date(uint32_t packed) {
    BaseTimestamp ts;
    ts.day = packed & 31u;
    ts.month = (packed >> 5) & 15u;
    ts.year = static_cast<uint16_t>(((packed >> 9) & 127u) + 1980);
    ts.second = static_cast<uint16_t>(((packed >> 16) & 31u) * 2);
    ts.minute = (packed >> 21) & 63u;
    ts.hour = (packed >> 27) & 31u;
    return ts;
}

uint32_t msgid_serial_value(const BaseTimestamp& ts) {
    uint32_t v = ((ts.year + 10u) * 355u + ts.month * 30u + ts.day) * 86400u;
    v += ts.hour * 3600u + ts.minute * 60u + ts.second;
    // The hundredths take the low seven bits, so one second adds 128 to the value. The unsigned
    // product wraps at 32 bits, which drops the high bits of the seconds.
    return v * 128u + (ts.hundredths % 128u);
}

std::string new_msgid_serial() {
    // Two messages must never share an identifier: wait for the clock to move.
    static bool have_last = false;
    static uint32_t last = 0;
    uint32_t v = msgid_serial_value(timestamp_now());
    // The value follows the hundredths of the clock, so a second call within the same hundredth
    // waits for at most about 10 ms in normal running. Only the serial handed out last is
    // compared, and it is remembered only while the process runs.
    while (have_last && v == last) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        v = msgid_serial_value(timestamp_now());
    }
    have_last = true;
    last = v;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
    return text;
}

// Words count from 1 and a run of delimiters separates like a single one. In "\x01MSGID: 2:280/464
// 1a2b3c4d" word 2 is the address and word 3 the serial. An n of 0 or past the last word gives an
// empty view; any other result points into the text passed in, which must outlive it.
std::string_view nth_word(std::string_view text, size_t n, std::string_view delimiters) {
    size_t i = 0;
    for (size_t word = 1; i < text.size(); ++word) {
        while (i < text.size() && delimiters.find(text[i]) != std::string_view::npos) ++i;
        if (i >= text.size()) break;
        size_t end = i;
        while (end < text.size() && delimiters.find(text[end]) == std::string_view::npos) ++end;
        if (word == n) return text.substr(i, end - i);
        i = end;
    }
    return {};
}

// Only digits with blanks around them are accepted, so a sign is refused. On failure the value is
// left untouched, which lets callers keep a default in it.
bool read_decimal(std::string_view text, int32_t& value) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        // Testing after each digit keeps v small enough that the next multiplication cannot
        // overflow 64 bits, however long the text is. "2147483647" passes and "2147483648" is
        // refused.
        if (v > INT32_MAX) return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

// A field filled to its whole width has no terminating zero, so the search stops at the width and
// then all of it is taken.
std::string fixed_text(const char* field, size_t width) {
    const auto* end = static_cast<const char*>(std::memchr(field, 0, width));
    return std::string(field, end ? end : field + width);
}

void set_fixed_text(char* field, size_t width, std::string_view text) {
    std::memset(field, 0, width);
    // One byte less than the width is copied, so the zeros set above leave a terminator even when
    // the text is cut.
    if (width > 0) std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// --- positioning ---------------------------------------------------------------

void MessageBase::seek(int32_t number) {
    // No kind has messages below 1, so starting there changes no result.
    current_ = std::max(number, 1) - 1;
    // The search steps before it tests, hence the start one below: seek(5) sets 4 and tests 5
    // first.
    seek_next();
}

// The position ends on the next existing message, or on 0 when there is none. As 0 lies before the
// first message, a further call starts again from the beginning.
void MessageBase::seek_next() {
    const int32_t limit = seek_limit();
    for (;;) {
        if (current_ >= limit) {  // the next step would pass the last candidate
            current_ = 0;
            return;
        }
        ++current_;
        if (exists(current_)) return;
    }
}

// From position 0 the step down gives -1, which is set back to 0, so going back from there stays
// at "no message".
void MessageBase::seek_prev() {
    for (;;) {
        --current_;
        if (current_ < 1) {
            current_ = 0;
            return;
        }
        if (exists(current_)) return;
    }
}

// --- the text ----------------------------------------------------------------

std::string read_text_line(TextStream& text, size_t capacity) {
    std::string line;
    // The capacity counts a terminating zero as a character buffer would, so 256 keeps 255 bytes
    // and 0 or 1 keeps none.
    const size_t keep = capacity > 0 ? capacity - 1 : 0;
    char window[1024];
    for (;;) {
        const uint64_t start = text.pos();
        const size_t got = text.read(window, sizeof window);
        text.reset_status();  // a short read at the end is normal here
        // At the end of the text, whatever has been gathered is returned, so a last line without a
        // CR is not lost. An empty result can thus mean an empty line or the end; end_of_text
        // tells them apart.
        if (got == 0) return line;
        size_t end = 0;
        while (end < got && window[end] != 0 && window[end] != '\r') ++end;
        // Bytes beyond the capacity are dropped but reading goes on to the line end, so the
        // position always moves past the whole line. kludge_end relies on this when it asks for a
        // single byte per line.
        if (line.size() < keep) line.append(window, std::min(end, keep - line.size()));
        if (end < got) {
            // An LF right after the CR belongs to the line end, but only
            // when it lies in the same window.
            uint64_t next = start + end + 1;
            if (end + 1 < got && window[end + 1] == '\n') ++next;
            // The window usually reaches into later lines, so the position is moved back to just
            // behind this one. For "AB\rCD" read from 0 the next line starts at 3.
            text.set_pos(next);
            return line;
        }
    }
}

std::string MessageBase::read_line(size_t capacity) { return text_ ? read_text_line(*text_, capacity) : std::string(); }

void MessageBase::write_line(std::string_view line) {
    if (!text_) return;
    text_->write(line.data(), line.size());
    text_->write("\r", 1);
}

void MessageBase::write_line_text(std::string_view line) { write_line(line.substr(0, 255)); }

// Without a text buffer this is true, so the loops that read until the end stop at once.
bool MessageBase::end_of_text() const { return !text_ || text_->pos() >= text_->size(); }
void MessageBase::set_text_pos(uint64_t position) {
    if (text_) text_->set_pos(position);
}
uint64_t MessageBase::text_pos() const { return text_ ? text_->pos() : 0; }
uint64_t MessageBase::text_size() const { return text_ ? text_->size() : 0; }
void MessageBase::truncate_text() {
    if (text_) text_->truncate();
}
size_t MessageBase::read_bytes(void* buffer, size_t count) { return text_ ? text_->read(buffer, count) : 0; }
void MessageBase::write_bytes(const void* buffer, size_t count) {
    if (text_) text_->write(buffer, count);
}

// --- kludges -----------------------------------------------------------------

bool MessageBase::find_kludge_line(std::string_view name, std::string& line, size_t capacity) {
    set_text_pos(0);
    while (!end_of_text()) {
        const uint64_t start = text_pos();
        line = read_line(capacity);
        if (line.size() >= name.size() && std::string_view(line).substr(0, name.size()) == name) {
            // The range runs from the first byte of the line to the start of the next, line end
            // included, so splice_line can replace or remove the line whole.
            kludge_start_ = static_cast<int64_t>(start);
            kludge_end_ = static_cast<int64_t>(text_pos());
            return true;
        }
    }
    // The stored range keeps its earlier values here, so it may be used only after a true result.
    line.clear();
    return false;
}

// Replaces the bytes from `at` up to `from` with the line and a CR, or with nothing when the line
// is null; equal offsets make it an insertion. In "AA\rBB\rCC\r" with 3, 6 and "XYZ" the tail
// "CC\r" is saved, and the result is "AA\rXYZ\rCC\r".
void MessageBase::splice_line(uint64_t at, uint64_t from, const std::string_view* line) {
    if (!text_) return;
    auto saved = new_text_buffer();
    text_->set_pos(from);
    // The tail must be copied aside first, since a longer new line would overwrite it. The minimum
    // keeps the unsigned subtraction from wrapping when `from` lies past the end.
    saved->copy_from(*text_, text_->size() - std::min(from, text_->size()));
    text_->set_pos(at);
    if (line) write_line(*line);
    saved->set_pos(0);
    text_->copy_from(*saved, saved->size());
    // When the text has become shorter, old bytes remain behind the rewritten tail and are cut off
    // here.
    text_->truncate();
}

void MessageBase::replace_kludge(std::string_view name, std::string_view new_line) {
    std::string found;
    if (find_kludge_line(name, found, 16384)) {
        // Replacing in place keeps the order of the kludge lines; only a kludge not yet present
        // goes to the end of the block.
        splice_line(static_cast<uint64_t>(kludge_start_), static_cast<uint64_t>(kludge_end_), &new_line);
    } else {
        add_kludge(new_line);
    }
    set_text_pos(text_size());
}

// Only the first line that begins with the name is removed, and a missing kludge changes nothing.
void MessageBase::delete_kludge(std::string_view name) {
    std::string found;
    if (find_kludge_line(name, found, 16384)) {
        splice_line(static_cast<uint64_t>(kludge_start_), static_cast<uint64_t>(kludge_end_), nullptr);
    }
}

uint64_t MessageBase::kludge_end() {
    set_text_pos(0);
    bool seen_kludge = false;
    while (!end_of_text()) {
        const uint64_t start = text_pos();
        const std::string line = read_line(2);  // the first byte decides
        const bool kludge = !line.empty() && line[0] == soh;
        if (kludge) {
            seen_kludge = true;
        } else if (seen_kludge) {
            // This is the first other line after a kludge, so plain lines before the first kludge
            // do not end the search. "\x01A\r\x01B\rHi\r" gives 6. A text without kludges gives
            // its full size.
            return start;
        }
    }
    return text_size();
}

void MessageBase::add_kludge(std::string_view line) {
    const uint64_t at = kludge_end();
    if (at >= text_size()) {
        set_text_pos(text_size());
        write_line(line);
    } else {
        splice_line(at, at, &line);
    }
}

void MessageBase::add_origin_line(std::string_view origin, const BaseAddress& address) {
    const std::string tail = " (" + base_address_text(address) + ")";
    // The line is held to 79 characters, 11 of them for " * Origin: ". The address 2:280/464.5
    // makes a tail of 14, which leaves 54 for the origin text. The comparison comes first because
    // the unsigned difference would wrap for a long tail.
    const size_t room = 79 > 11 + tail.size() ? 79 - 11 - tail.size() : 0;
    write_line_text(" * Origin: " + std::string(origin.substr(0, room)) + tail);
}

// --- address kludges ---------------------------------------------------------

namespace {

// Reads an address word into all four numbers; unchanged when it does not read.
void read_address_word(std::string_view word, BaseAddress& address) {
    FidoAddress parsed;
    if (!parse_address(word, parsed)) return;
    address = {parsed.zone, parsed.net, parsed.node, parsed.point};
}

void read_point_word(std::string_view word, uint16_t& point) {
    int32_t value = 0;
    if (read_decimal(word, value) && value <= 0xFFFF) point = static_cast<uint16_t>(value);
}

}  // namespace

void MessageBase::parse_from_kludge(std::string_view line, BaseAddress& address) {
    if (line.starts_with("\x01MSGID:")) {
        read_address_word(nth_word(line, 2, " "), address);
    } else if (line.starts_with("\x01INTL")) {
        // INTL carries no point, so the one already found in MSGID or FMPT is put back after the
        // word has overwritten all four numbers.
        const uint16_t point = address.point;
        // INTL names the destination first and the sender second, so the sender is word 3 here and
        // parse_to_kludge takes word 2.
        read_address_word(nth_word(line, 3, " "), address);
        address.point = point;
    } else if (line.starts_with("\x01" "FMPT")) {
        // FMPT is written as a separate literal because F is a hex digit and would otherwise be
        // read as part of the \x01 escape.
        read_point_word(nth_word(line, 2, " "), address.point);
    }
}

void MessageBase::parse_to_kludge(std::string_view line, BaseAddress& address) {
    if (line.starts_with("\x01INTL")) {
        const uint16_t point = address.point;
        read_address_word(nth_word(line, 2, " "), address);
        address.point = point;
    } else if (line.starts_with("\x01TOPT")) {
        read_point_word(nth_word(line, 2, " "), address.point);
    }
}

// Lines are applied in text order, so a later kludge overrides an earlier one, and an address no
// kludge mentions keeps the value it came with. Either pointer may be null to skip that side.
void MessageBase::scan_address_kludges(BaseAddress* from, BaseAddress* to) {
    set_text_pos(0);
    bool first = true;
    while (!end_of_text()) {
        const std::string line = read_line(256);
        if (first || (!line.empty() && line[0] == soh)) {
            if (from) parse_from_kludge(line, *from);
            if (to) parse_to_kludge(line, *to);
        }
        first = false;
    }
}

// The call is virtual, so a base that keeps addresses outside the text, as JamBase does, needs to
// override only get_addresses.
BaseAddress MessageBase::get_from_address() {
    BaseAddress from;
    BaseAddress to;
    get_addresses(from, to);
    return from;
}

BaseAddress MessageBase::get_to_address() {
    BaseAddress from;
    BaseAddress to;
    get_addresses(from, to);
    return to;
}

void MessageBase::get_addresses(BaseAddress& from, BaseAddress& to) {
    from = {};
    to = {};
    scan_address_kludges(&from, &to);
}

void MessageBase::set_from_address(const BaseAddress& address, bool new_id) {
    std::string found;
    std::string serial;
    // Keeping the serial lets the address change while the rest of the message's identifier stays.
    // A missing MSGID, or one without a third word, gets a new serial below.
    if (!new_id && find_kludge("\x01MSGID:", found)) serial = std::string(nth_word(found, 3, " "));
    if (serial.empty()) serial = new_msgid_serial();
    replace_kludge("\x01MSGID:", "\x01MSGID: " + base_address_text(address) + " " + serial);
    if (get_kind_flag(kind_netmail)) {
        // INTL holds both addresses in one line, so the destination is read before the line is
        // rewritten.
        const BaseAddress to = get_to_address();
        replace_kludge("\x01INTL", "\x01INTL " + base_address_text_3d(to) + " " + base_address_text_3d(address));
        if (address.point == 0) {
            // A leftover FMPT would give the new address the old point at the next scan.
            delete_kludge("\x01" "FMPT");
        } else {
            replace_kludge("\x01" "FMPT", "\x01" "FMPT " + std::to_string(address.point));
        }
    }
}

// Only netmail stores a destination in its kludges, so for other kinds the call changes nothing.
void MessageBase::set_to_address(const BaseAddress& address) {
    if (!get_kind_flag(kind_netmail)) return;
    const BaseAddress from = get_from_address();
    replace_kludge("\x01INTL", "\x01INTL " + base_address_text_3d(address) + " " + base_address_text_3d(from));
    if (address.point == 0) {
        delete_kludge("\x01TOPT");
    } else {
        replace_kludge("\x01TOPT", "\x01TOPT " + std::to_string(address.point));
    }
}

void MessageBase::set_addresses(const BaseAddress& from, const BaseAddress& to, bool new_id) {
    // Each call rewrites INTL with the other side as it then stands: the first still writes the
    // old destination, and the second puts in the new one.
    set_from_address(from, new_id);
    set_to_address(to);
}

// --- state -------------------------------------------------------------------

void MessageBase::set_kind_flag(uint32_t mask, bool on) {
    if (on) {
        kind_flags_ |= mask;
    } else {
        kind_flags_ &= ~mask;
    }
}

void MessageBase::set_kind(int kind) {
    // The three flags exclude each other, and a kind other than 0, 1 or 2 clears them all. Other
    // bits in the flags are kept.
    set_kind_flag(kind_netmail, kind == 0);
    set_kind_flag(kind_echomail, kind == 1);
    set_kind_flag(kind_local, kind == 2);
}

}  // namespace tessera
