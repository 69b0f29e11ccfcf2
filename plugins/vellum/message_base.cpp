// The storage-independent part of every message base: positioning, lines of
// the message text, kludge maintenance and the address kludges.
#include "plugins/vellum/message_base.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/address.h"
#include "platform/system.h"

namespace tessera {

// --- small value types -------------------------------------------------------

std::string base_address_text_3d(const BaseAddress& a) {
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
    ts.second = static_cast<uint16_t>(std::min(tm.tm_sec, 59));
    ts.hundredths = static_cast<uint16_t>((ms % 1000) / 10);
    ts.day = static_cast<uint16_t>(tm.tm_mday);
    ts.month = static_cast<uint16_t>(tm.tm_mon + 1);
    ts.year = static_cast<uint16_t>(tm.tm_year + 1900);
    return ts;
}

uint32_t pack_dos_date(const BaseTimestamp& ts) {
    const uint32_t date = (ts.day & 31u) | ((ts.month & 15u) << 5) | ((static_cast<uint32_t>(ts.year - 1980) & 127u) << 9);
    const uint32_t time = ((ts.second / 2u) & 31u) | ((ts.minute & 63u) << 5) | ((ts.hour & 31u) << 11);
    return date | (time << 16);
}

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
    return v * 128u + (ts.hundredths % 128u);
}

std::string new_msgid_serial() {
    // Two messages must never share an identifier: wait for the clock to move.
    static bool have_last = false;
    static uint32_t last = 0;
    uint32_t v = msgid_serial_value(timestamp_now());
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

bool read_decimal(std::string_view text, int32_t& value) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > INT32_MAX) return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

// --- positioning ---------------------------------------------------------------

void MessageBase::Seek(int32_t number) {
    // No kind has messages below 1, so starting there changes no result.
    current_ = std::max(number, 1) - 1;
    SeekNext();
}

void MessageBase::SeekNext() {
    const int32_t limit = SeekLimit();
    for (;;) {
        if (current_ >= limit) {  // the next step would pass the last candidate
            current_ = 0;
            return;
        }
        ++current_;
        if (Exists(current_)) return;
    }
}

void MessageBase::SeekPrev() {
    for (;;) {
        --current_;
        if (current_ < 1) {
            current_ = 0;
            return;
        }
        if (Exists(current_)) return;
    }
}

// --- the text ----------------------------------------------------------------

std::string read_text_line(TextStream& text, size_t capacity) {
    std::string line;
    const size_t keep = capacity > 0 ? capacity - 1 : 0;
    char window[1024];
    for (;;) {
        const uint64_t start = text.Pos();
        const size_t got = text.Read(window, sizeof window);
        text.ResetStatus();  // a short read at the end is normal here
        if (got == 0) return line;
        size_t end = 0;
        while (end < got && window[end] != 0 && window[end] != '\r') ++end;
        if (line.size() < keep) line.append(window, std::min(end, keep - line.size()));
        if (end < got) {
            // An LF right after the CR belongs to the line end, but only
            // when it lies in the same window.
            uint64_t next = start + end + 1;
            if (end + 1 < got && window[end + 1] == '\n') ++next;
            text.SetPos(next);
            return line;
        }
    }
}

std::string MessageBase::ReadLine(size_t capacity) { return text_ ? read_text_line(*text_, capacity) : std::string(); }

void MessageBase::WriteLine(std::string_view line) {
    if (!text_) return;
    text_->Write(line.data(), line.size());
    text_->Write("\r", 1);
}

void MessageBase::WriteLineText(std::string_view line) { WriteLine(line.substr(0, 255)); }

bool MessageBase::EndOfText() const { return !text_ || text_->Pos() >= text_->Size(); }
void MessageBase::SetTextPos(uint64_t position) {
    if (text_) text_->SetPos(position);
}
uint64_t MessageBase::TextPos() const { return text_ ? text_->Pos() : 0; }
uint64_t MessageBase::TextSize() const { return text_ ? text_->Size() : 0; }
void MessageBase::TruncateText() {
    if (text_) text_->Truncate();
}
size_t MessageBase::ReadBytes(void* buffer, size_t count) { return text_ ? text_->Read(buffer, count) : 0; }
void MessageBase::WriteBytes(const void* buffer, size_t count) {
    if (text_) text_->Write(buffer, count);
}

// --- kludges -----------------------------------------------------------------

bool MessageBase::FindKludgeLine(std::string_view name, std::string& line, size_t capacity) {
    SetTextPos(0);
    while (!EndOfText()) {
        const uint64_t start = TextPos();
        line = ReadLine(capacity);
        if (line.size() >= name.size() && std::string_view(line).substr(0, name.size()) == name) {
            kludge_start_ = static_cast<int64_t>(start);
            kludge_end_ = static_cast<int64_t>(TextPos());
            return true;
        }
    }
    line.clear();
    return false;
}

void MessageBase::SpliceLine(uint64_t at, uint64_t from, const std::string_view* line) {
    if (!text_) return;
    auto saved = new_text_buffer();
    text_->SetPos(from);
    saved->CopyFrom(*text_, text_->Size() - std::min(from, text_->Size()));
    text_->SetPos(at);
    if (line) WriteLine(*line);
    saved->SetPos(0);
    text_->CopyFrom(*saved, saved->Size());
    text_->Truncate();
}

void MessageBase::ReplaceKludge(std::string_view name, std::string_view new_line) {
    std::string found;
    if (FindKludgeLine(name, found, 16384)) {
        SpliceLine(static_cast<uint64_t>(kludge_start_), static_cast<uint64_t>(kludge_end_), &new_line);
    } else {
        AddKludge(new_line);
    }
    SetTextPos(TextSize());
}

void MessageBase::DeleteKludge(std::string_view name) {
    std::string found;
    if (FindKludgeLine(name, found, 16384)) {
        SpliceLine(static_cast<uint64_t>(kludge_start_), static_cast<uint64_t>(kludge_end_), nullptr);
    }
}

uint64_t MessageBase::KludgeEnd() {
    SetTextPos(0);
    bool seen_kludge = false;
    while (!EndOfText()) {
        const uint64_t start = TextPos();
        const std::string line = ReadLine(2);  // the first byte decides
        const bool kludge = !line.empty() && line[0] == soh;
        if (kludge) {
            seen_kludge = true;
        } else if (seen_kludge) {
            return start;
        }
    }
    return TextSize();
}

void MessageBase::AddKludge(std::string_view line) {
    const uint64_t at = KludgeEnd();
    if (at >= TextSize()) {
        SetTextPos(TextSize());
        WriteLine(line);
    } else {
        SpliceLine(at, at, &line);
    }
}

void MessageBase::AddOriginLine(std::string_view origin, const BaseAddress& address) {
    const std::string tail = " (" + base_address_text(address) + ")";
    const size_t room = 79 > 11 + tail.size() ? 79 - 11 - tail.size() : 0;
    WriteLineText(" * Origin: " + std::string(origin.substr(0, room)) + tail);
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

bool starts_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

}  // namespace

void MessageBase::ParseFromKludge(std::string_view line, BaseAddress& address) {
    if (starts_with(line, "\x01MSGID:")) {
        read_address_word(nth_word(line, 2, " "), address);
    } else if (starts_with(line, "\x01INTL")) {
        const uint16_t point = address.point;
        read_address_word(nth_word(line, 3, " "), address);
        address.point = point;
    } else if (starts_with(line, "\x01" "FMPT")) {
        read_point_word(nth_word(line, 2, " "), address.point);
    }
}

void MessageBase::ParseToKludge(std::string_view line, BaseAddress& address) {
    if (starts_with(line, "\x01INTL")) {
        const uint16_t point = address.point;
        read_address_word(nth_word(line, 2, " "), address);
        address.point = point;
    } else if (starts_with(line, "\x01TOPT")) {
        read_point_word(nth_word(line, 2, " "), address.point);
    }
}

void MessageBase::ScanAddressKludges(BaseAddress* from, BaseAddress* to) {
    SetTextPos(0);
    bool first = true;
    while (!EndOfText()) {
        const std::string line = ReadLine(256);
        if (first || (!line.empty() && line[0] == soh)) {
            if (from) ParseFromKludge(line, *from);
            if (to) ParseToKludge(line, *to);
        }
        first = false;
    }
}

BaseAddress MessageBase::GetFromAddress() {
    BaseAddress from;
    ScanAddressKludges(&from, nullptr);
    return from;
}

BaseAddress MessageBase::GetToAddress() {
    BaseAddress to;
    ScanAddressKludges(nullptr, &to);
    return to;
}

void MessageBase::GetAddresses(BaseAddress& from, BaseAddress& to) {
    from = {};
    to = {};
    ScanAddressKludges(&from, &to);
}

void MessageBase::SetFromAddress(const BaseAddress& address, bool new_id) {
    std::string found;
    std::string serial;
    if (!new_id && FindKludge("\x01MSGID:", found)) serial = std::string(nth_word(found, 3, " "));
    if (serial.empty()) serial = new_msgid_serial();
    ReplaceKludge("\x01MSGID:", "\x01MSGID: " + base_address_text(address) + " " + serial);
    if (GetKindFlag(kind_netmail)) {
        const BaseAddress to = GetToAddress();
        ReplaceKludge("\x01INTL", "\x01INTL " + base_address_text_3d(to) + " " + base_address_text_3d(address));
        if (address.point == 0) {
            DeleteKludge("\x01" "FMPT");
        } else {
            ReplaceKludge("\x01" "FMPT", "\x01" "FMPT " + std::to_string(address.point));
        }
    }
}

void MessageBase::SetToAddress(const BaseAddress& address) {
    if (!GetKindFlag(kind_netmail)) return;
    const BaseAddress from = GetFromAddress();
    ReplaceKludge("\x01INTL", "\x01INTL " + base_address_text_3d(address) + " " + base_address_text_3d(from));
    if (address.point == 0) {
        DeleteKludge("\x01TOPT");
    } else {
        ReplaceKludge("\x01TOPT", "\x01TOPT " + std::to_string(address.point));
    }
}

void MessageBase::SetAddresses(const BaseAddress& from, const BaseAddress& to, bool new_id) {
    SetFromAddress(from, new_id);
    SetToAddress(to);
}

// --- state -------------------------------------------------------------------

void MessageBase::SetKindFlag(uint32_t mask, bool on) {
    if (on) {
        kind_flags_ |= mask;
    } else {
        kind_flags_ &= ~mask;
    }
}

void MessageBase::SetKind(int kind) {
    SetKindFlag(kind_netmail, kind == 0);
    SetKindFlag(kind_echomail, kind == 1);
    SetKindFlag(kind_local, kind == 2);
}

}  // namespace tessera
