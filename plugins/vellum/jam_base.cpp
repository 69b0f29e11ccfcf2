// The JAM message base.
#include "plugins/vellum/jam_base.h"

#include <algorithm>
#include <cstring>

#include "common/address.h"
#include "common/config_records.h"
#include "common/crc32.h"
#include "common/files.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "plugins/vellum/squish_base.h"

namespace tessera {

namespace {

const char signature[4] = {'J', 'A', 'M', '\0'};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

bool is_file(const std::string& path) {
    const auto info = platform::stat_path(path);
    return info && !info->directory;
}

bool starts_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

BaseAddress parse_base_address(std::string_view text) {
    FidoAddress parsed;
    if (!parse_address(text, parsed)) return {};
    return {parsed.zone, parsed.net, parsed.node, parsed.point};
}

std::string full_address_text(const BaseAddress& a) {
    return base_address_text_3d(a) + "." + std::to_string(a.point);
}

// Kludge lines and the subfields they become; the order of the tests matters
// only where one prefix begins another.
struct KludgeKind {
    const char* prefix;
    uint16_t lo_id;
};
const KludgeKind kludge_kinds[] = {
    {"\x01MSGID: ", JamBase::sf_msgid}, {"\x01REPLY: ", JamBase::sf_reply}, {"\x01PID: ", JamBase::sf_pid},
    {"\x01Via ", JamBase::sf_trace},    {"SEEN-BY: ", JamBase::sf_seen_by}, {"\x01PATH: ", JamBase::sf_path},
    {"\x01" "FLAGS: ", JamBase::sf_flags},
};

}  // namespace

uint32_t jam_crc(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ascii_lower(c);
    return crc32_update(0xFFFFFFFFu, lower.data(), lower.size());
}

uint32_t jam_time(const BaseTimestamp& ts) {
    const int64_t seconds = days_from_civil(ts.year, ts.month, ts.day) * 86400 + ts.hour * 3600 + ts.minute * 60 + ts.second;
    return static_cast<uint32_t>(std::clamp<int64_t>(seconds, 0, UINT32_MAX));
}

BaseTimestamp jam_timestamp(uint32_t seconds) {
    int64_t y = 0, m = 0, d = 0;
    civil_from_days(seconds / 86400, y, m, d);
    const uint32_t rest = seconds % 86400;
    BaseTimestamp ts;
    ts.year = static_cast<uint16_t>(y);
    ts.month = static_cast<uint16_t>(m);
    ts.day = static_cast<uint16_t>(d);
    ts.hour = static_cast<uint16_t>(rest / 3600);
    ts.minute = static_cast<uint16_t>(rest / 60 % 60);
    ts.second = static_cast<uint16_t>(rest % 60);
    return ts;
}

// --- the base ------------------------------------------------------------------

JamBase::~JamBase() { Close(); }

void JamBase::Release() {
    SetTextBuffer(nullptr);
    jhr_.reset();
    jdx_.reset();
    jdt_.reset();
    jlr_.reset();
    SetOpened(false);
}

bool JamBase::Open(const std::string& path) {
    Close();
    base_ = base_path_with_dot(path);
    SetPath(base_);
    auto fail = [&](int32_t code) {
        Release();
        base_.clear();
        SetPath("");
        SetStatus(code);
        return false;
    };
    const std::string jhr = base_extension_file(base_, "jhr");
    const std::string jdx = base_extension_file(base_, "jdx");
    const std::string jdt = base_extension_file(base_, "jdt");
    const std::string jlr = base_extension_file(base_, "jlr");
    if (!is_file(jhr)) return fail(jam_no_header_file);
    if (!is_file(jdx)) return fail(jam_no_index_file);
    if (!is_file(jdt)) return fail(jam_no_text_file);
    jhr_ = std::make_unique<BaseFile>(jhr, BaseFile::read_write);
    if (jhr_->Status() != 0) return fail(jam_cannot_open_header);
    jdx_ = std::make_unique<BaseFile>(jdx, BaseFile::read_write);
    if (jdx_->Status() != 0) return fail(jam_cannot_open_index);
    jdt_ = std::make_unique<BaseFile>(jdt, BaseFile::read_write);
    if (jdt_->Status() != 0) return fail(jam_cannot_open_text);
    // Other programs leave the last-read file out until a reader makes it.
    jlr_ = std::make_unique<BaseFile>(jlr, BaseFile::read_write);
    if (jlr_->Status() != 0) jlr_ = std::make_unique<BaseFile>(jlr, BaseFile::create);
    if (jlr_->Status() != 0) return fail(jam_lastread);
    jhr_->SetPos(0);
    if (jhr_->Size() < base_header_size || jhr_->Read(base_header_.data(), base_header_size) != base_header_size ||
        std::memcmp(base_header_.data(), signature, 4) != 0) {
        return fail(jam_cannot_open_header);
    }
    if (jdx_->Size() / 8 != Base32(bh_active) || jdx_->Size() % 8 != 0) CompactIndex();
    SetOpened(true);
    return true;
}

bool JamBase::Create(const std::string& path) {
    Close();
    base_ = base_path_with_dot(path);
    SetPath(base_);
    const size_t slash = base_.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string dir = base_.substr(0, slash);
        if (!platform::is_directory(dir)) make_path(dir);
    }
    const std::string jhr = base_extension_file(base_, "jhr");
    // Never empty a header file that holds messages: a base that did not
    // open because one of its files is missing is damaged, not new.
    const auto existing = platform::stat_path(jhr);
    if (existing && existing->size > base_header_size) {
        SetStatus(jam_cannot_create_header);
        return false;
    }
    auto fail = [&](int32_t code) {
        Release();
        SetStatus(code);
        return false;
    };
    jhr_ = std::make_unique<BaseFile>(jhr, BaseFile::create);
    if (jhr_->Status() != 0) return fail(jam_cannot_create_header);
    jdx_ = std::make_unique<BaseFile>(base_extension_file(base_, "jdx"), BaseFile::create);
    if (jdx_->Status() != 0) return fail(jam_cannot_create_index);
    jdt_ = std::make_unique<BaseFile>(base_extension_file(base_, "jdt"), BaseFile::create);
    if (jdt_->Status() != 0) return fail(jam_cannot_create_text);
    jlr_ = std::make_unique<BaseFile>(base_extension_file(base_, "jlr"), BaseFile::create);
    if (jlr_->Status() != 0) return fail(jam_lastread);
    base_header_.fill(0);
    std::memcpy(base_header_.data(), signature, 4);
    SetBase32(bh_date_created, jam_time(timestamp_now()));
    SetBase32(bh_password, 0xFFFFFFFF);
    SetBase32(bh_base_num, 1);
    jhr_->SetPos(0);
    if (!jhr_->Write(base_header_.data(), base_header_size)) return fail(jam_cannot_create_header);
    SetOpened(true);
    return true;
}

bool JamBase::BaseExists(const std::string& path) {
    const std::string base = base_path_with_dot(path);
    return is_file(base_extension_file(base, "jhr")) && is_file(base_extension_file(base, "jdx")) &&
           is_file(base_extension_file(base, "jdt"));
}

bool JamBase::Close() {
    if (jhr_ && jdx_ && jdt_ && jlr_ && IsOpened()) {
        CloseMessage();
        jhr_->ResetStatus();
        jhr_->SetPos(0);
        jhr_->Write(base_header_.data(), base_header_size);
        jhr_->Flush();
    }
    Release();
    return true;
}

uint32_t JamBase::Base32(size_t offset) const { return load_u32(&base_header_[offset]); }
void JamBase::SetBase32(size_t offset, uint32_t value) { store_u32(&base_header_[offset], value); }
uint32_t JamBase::Header32(size_t offset) const { return load_u32(&header_[offset]); }
void JamBase::SetHeader32(size_t offset, uint32_t value) { store_u32(&header_[offset], value); }
int64_t JamBase::BaseNumber() const { return Base32(bh_base_num); }

int32_t JamBase::Highest() {
    return static_cast<int32_t>(std::min<int64_t>(BaseNumber() + Base32(bh_active), INT32_MAX));
}

int32_t JamBase::Count() { return static_cast<int32_t>(std::min<uint32_t>(Base32(bh_active), INT32_MAX)); }

// --- the index -----------------------------------------------------------------

bool JamBase::ReadIndex(int64_t position, uint32_t& to_crc, uint32_t& offset) {
    if (!jdx_ || position < 0 || static_cast<uint64_t>(position) >= Base32(bh_active)) return false;
    uint8_t bytes[8];
    jdx_->ResetStatus();
    jdx_->SetPos(static_cast<uint64_t>(position) * 8);
    if (jdx_->Read(bytes, 8) != 8) {
        jdx_->ResetStatus();
        return false;
    }
    to_crc = load_u32(bytes);
    offset = load_u32(bytes + 4);
    return true;
}

void JamBase::CompactIndex() {
    const uint64_t records = jdx_->Size() / 8;
    std::vector<uint8_t> bytes(records * 8);
    jdx_->ResetStatus();
    jdx_->SetPos(0);
    const size_t got = bytes.empty() ? 0 : jdx_->Read(bytes.data(), bytes.size());
    size_t kept = 0;
    for (size_t at = 0; at + 8 <= got; at += 8) {
        if (load_u32(&bytes[at + 4]) == deleted) continue;
        std::memmove(&bytes[kept], &bytes[at], 8);
        kept += 8;
    }
    jdx_->ResetStatus();
    jdx_->SetPos(0);
    if (kept > 0) jdx_->Write(bytes.data(), kept);
    jdx_->SetPos(kept);
    jdx_->Truncate();
    SetBase32(bh_active, static_cast<uint32_t>(kept / 8));
}

bool JamBase::Exists(int32_t number) {
    uint32_t to_crc = 0;
    uint32_t offset = 0;
    return ReadIndex(int64_t{number} - BaseNumber(), to_crc, offset) && offset != deleted;
}

void JamBase::SeekNext() {
    // Numbers below BaseMsgNum never exist: start the walk there.
    const int64_t first = BaseNumber();
    if (first > INT32_MAX) {
        SetCurrent(0);
        return;
    }
    if (Current() < first - 1) SetCurrent(static_cast<int32_t>(first - 1));
    MessageBase::SeekNext();
}

// --- messages --------------------------------------------------------------------

bool JamBase::ReadMessage(bool with_text) {
    CloseMessage();
    if (!jhr_ || !jdx_ || !jdt_) return false;
    jhr_->ResetStatus();
    jdt_->ResetStatus();
    uint32_t to_crc = 0;
    uint32_t offset = 0;
    if (!ReadIndex(int64_t{Current()} - BaseNumber(), to_crc, offset)) {
        SetStatus(jam_io);
        return false;
    }
    const uint64_t jhr_size = jhr_->Size();
    if (offset == deleted || offset < base_header_size || offset >= jhr_size) {
        SetStatus(jam_bad_header_offset);
        return false;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(message_header_size + max_subfields, jhr_size - offset));
    std::vector<uint8_t> bytes(want);
    jhr_->SetPos(offset);
    if (want < message_header_size || jhr_->Read(bytes.data(), want) != want) {
        SetStatus(jam_io);
        return false;
    }
    if (std::memcmp(bytes.data(), signature, 4) != 0) {
        SetStatus(jam_bad_header_offset);
        return false;
    }
    std::memcpy(header_.data(), bytes.data(), message_header_size);
    header_offset_ = offset;
    const uint32_t text_offset = Header32(mh_txt_offset);
    const uint64_t jdt_size = jdt_->Size();
    if (text_offset > jdt_size) {
        SetStatus(jam_bad_text_offset);
        return false;
    }
    const uint64_t text_length = std::min<uint64_t>(Header32(mh_txt_len), jdt_size - text_offset);

    // The subfields, each checked against what is left of the area.
    from_name_.clear();
    to_name_.clear();
    subject_.clear();
    from_address_ = {};
    to_address_ = {};
    subfields_.clear();
    const size_t area = std::min<size_t>(Header32(mh_subfield_len), want - message_header_size);
    size_t at = message_header_size;
    const size_t end = message_header_size + area;
    while (end - at >= 8) {
        const uint16_t lo_id = load_u16(&bytes[at]);
        const uint32_t length = load_u32(&bytes[at + 4]);
        at += 8;
        if (length > end - at) break;
        Subfield field{lo_id, std::string(reinterpret_cast<const char*>(&bytes[at]), std::min<size_t>(length, 255))};
        at += length;
        switch (lo_id) {
            case sf_from_address: from_address_ = parse_base_address(field.data); break;
            case sf_to_address: to_address_ = parse_base_address(field.data); break;
            case sf_from_name: from_name_ = field.data; break;
            case sf_to_name: to_name_ = field.data; break;
            case sf_subject: subject_ = field.data; break;
            case sf_attached_file:
                if (GetAttribute(attr_attach)) subject_ = field.data;
                break;
            case sf_requested_file:
                if (GetAttribute(attr_file_request)) subject_ = field.data;
                break;
            default: break;
        }
        subfields_.push_back(std::move(field));
    }

    SetTextBuffer(new_text_buffer());
    for (const auto& field : subfields_) {
        switch (field.lo_id) {
            case sf_msgid: WriteLine("\x01MSGID: " + field.data); break;
            case sf_reply: WriteLine("\x01REPLY: " + field.data); break;
            case sf_pid: WriteLine("\x01PID: " + field.data); break;
            case sf_kludge: WriteLine("\x01" + field.data); break;
            case sf_flags: WriteLine("\x01" "FLAGS: " + field.data); break;
            // Other writers keep the time zone here; it is a kludge like the rest.
            case sf_tzutc: WriteLine("\x01TZUTC: " + field.data); break;
            default: break;
        }
    }
    if (with_text) {
        TextStream& text = *GetTextBuffer();
        if (text_length > 0) {
            jdt_->SetPos(text_offset);
            if (!text.CopyFrom(*jdt_, text_length)) {
                CloseMessage();
                SetStatus(jam_io);
                return false;
            }
            // Lines that follow must not join the text's last line.
            uint8_t last = 0;
            text.SetPos(text.Size() - 1);
            text.Read(&last, 1);
            if (last != '\r' && last != '\n') WriteBytes("\r", 1);
        }
        for (const auto& field : subfields_) {
            if (field.lo_id == sf_trace) WriteLine("\x01Via " + field.data);
        }
        for (const auto& field : subfields_) {
            if (field.lo_id == sf_seen_by) WriteLine("SEEN-BY: " + field.data);
        }
        for (const auto& field : subfields_) {
            if (field.lo_id == sf_path) WriteLine("\x01PATH: " + field.data);
        }
    }
    if (from_address_.zone != 0) SetFromAddress(from_address_, false);
    if (to_address_.zone != 0) SetToAddress(to_address_);
    SetTextPos(0);
    return true;
}

bool JamBase::OpenMessage() { return ReadMessage(true); }
bool JamBase::OpenMessageHeader() { return ReadMessage(false); }

bool JamBase::CloseMessage() {
    if (!GetTextBuffer()) return false;
    SetTextBuffer(nullptr);
    return true;
}

bool JamBase::CreateMessage() {
    if (!IsOpened()) return false;
    const int64_t number = BaseNumber() + Base32(bh_active);
    if (number > INT32_MAX) {
        SetStatus(jam_io);
        return false;
    }
    SetBase32(bh_active, Base32(bh_active) + 1);
    SetCurrent(static_cast<int32_t>(number));
    header_.fill(0);
    from_name_.clear();
    to_name_.clear();
    subject_.clear();
    from_address_ = {};
    to_address_ = {};
    subfields_.clear();
    header_offset_ = 0;
    std::memcpy(header_.data(), signature, 4);
    store_u16(&header_[mh_revision], 1);
    SetHeader32(mh_msgid_crc, 0xFFFFFFFF);
    SetHeader32(mh_reply_crc, 0xFFFFFFFF);
    SetHeader32(mh_password_crc, 0xFFFFFFFF);
    SetHeader32(mh_msg_num, static_cast<uint32_t>(number));
    SetTextBuffer(new_text_buffer());
    const BaseTimestamp now = timestamp_now();
    SetWrittenDate(now);
    SetArrivedDate(now);
    return true;
}

void JamBase::AddSubfield(std::vector<uint8_t>& area, uint16_t lo_id, std::string_view data) {
    // A subfield that would pass the limit is left out.
    if (area.size() + 8 + data.size() > max_subfields) return;
    uint8_t head[8];
    store_u16(head, lo_id);
    store_u16(head + 2, 0);
    store_u32(head + 4, static_cast<uint32_t>(data.size()));
    area.insert(area.end(), head, head + 8);
    area.insert(area.end(), data.begin(), data.end());
    subfields_.push_back({lo_id, std::string(data)});
    if (lo_id == sf_msgid) SetHeader32(mh_msgid_crc, jam_crc(data));
    if (lo_id == sf_reply) SetHeader32(mh_reply_crc, jam_crc(data));
}

bool JamBase::WriteMessage() {
    if (!IsOpened() || !GetTextBuffer() || Current() < BaseNumber()) return false;
    jhr_->ResetStatus();
    jdx_->ResetStatus();
    jdt_->ResetStatus();
    BaseAddress from;
    BaseAddress to;
    GetAddresses(from, to);
    const BaseAddress none{};
    const bool no_recipient = to.zone == none.zone && to.net == none.net && to.node == none.node && to.point == none.point;
    std::vector<uint8_t> area;
    subfields_.clear();
    AddSubfield(area, sf_from_name, from_name_);
    AddSubfield(area, sf_from_address, full_address_text(from));
    AddSubfield(area, sf_to_name, to_name_);
    AddSubfield(area, sf_to_address, full_address_text(no_recipient ? from : to));
    if (!subject_.empty()) AddSubfield(area, sf_subject, subject_);
    if (GetAttribute(attr_attach)) AddSubfield(area, sf_attached_file, subject_);
    if (GetAttribute(attr_file_request)) AddSubfield(area, sf_requested_file, subject_);

    std::string body;
    SetTextPos(0);
    while (!EndOfText()) {
        const std::string line = ReadLineText();
        if (starts_with(line, "\x01INTL") || starts_with(line, "\x01" "FMPT") || starts_with(line, "\x01TOPT")) continue;
        bool stored = false;
        for (const auto& kind : kludge_kinds) {
            if (starts_with(line, kind.prefix)) {
                AddSubfield(area, kind.lo_id, std::string_view(line).substr(std::strlen(kind.prefix)));
                stored = true;
                break;
            }
        }
        if (stored) continue;
        if (!line.empty() && line[0] == soh) {
            AddSubfield(area, sf_kludge, std::string_view(line).substr(1));
            continue;
        }
        body += line;
        body += '\r';
    }

    uint32_t attribute = Header32(mh_attribute) & ~(0x00800000u | 0x01000000u | 0x02000000u);
    if (GetKindFlag(kind_echomail)) attribute |= 0x01000000u;
    if (GetKindFlag(kind_netmail)) attribute |= 0x02000000u;
    if (GetKindFlag(kind_local)) attribute |= 0x00800000u;
    SetHeader32(mh_attribute, attribute);

    const uint64_t header_at = std::max<uint64_t>(jhr_->Size(), base_header_size);
    const uint64_t text_at = jdt_->Size();
    if (header_at + message_header_size + area.size() > UINT32_MAX || text_at + body.size() > UINT32_MAX) {
        SetStatus(jam_io);
        return false;
    }
    header_offset_ = static_cast<uint32_t>(header_at);
    SetHeader32(mh_subfield_len, static_cast<uint32_t>(area.size()));
    SetHeader32(mh_txt_offset, static_cast<uint32_t>(text_at));
    SetHeader32(mh_txt_len, static_cast<uint32_t>(body.size()));
    SetBase32(bh_mod_counter, Base32(bh_mod_counter) + 1);

    uint8_t record[8];
    store_u32(record, jam_crc(to_name_));
    store_u32(record + 4, header_offset_);
    jdx_->SetPos(static_cast<uint64_t>(int64_t{Current()} - BaseNumber()) * 8);
    bool ok = jdx_->Write(record, 8);

    std::vector<uint8_t> out(header_.begin(), header_.end());
    out.insert(out.end(), area.begin(), area.end());
    jhr_->SetPos(header_at);
    ok = jhr_->Write(out.data(), out.size()) && ok;
    jdt_->SetPos(text_at);
    if (!body.empty()) ok = jdt_->Write(body.data(), body.size()) && ok;
    jhr_->Flush();
    jdx_->Flush();
    jdt_->Flush();
    jlr_->Flush();
    if (!ok) SetStatus(jam_io);
    return ok;
}

bool JamBase::WriteHeader() {
    if (!jhr_ || header_offset_ < base_header_size) {
        SetStatus(jam_io);
        return false;
    }
    jhr_->ResetStatus();
    jhr_->SetPos(header_offset_);
    return jhr_->Write(header_.data(), message_header_size);
}

bool JamBase::KillMessage() {
    if (!IsOpened()) return false;
    const int64_t position = int64_t{Current()} - BaseNumber();
    if (position < 0 || static_cast<uint64_t>(position) >= Base32(bh_active)) return false;
    jdx_->ResetStatus();
    uint8_t record[8];
    store_u32(record, deleted);
    store_u32(record + 4, deleted);
    jdx_->SetPos(static_cast<uint64_t>(position) * 8);
    const bool ok = jdx_->Write(record, 8);
    SetBase32(bh_active, Base32(bh_active) - 1);
    CompactIndex();
    SetTextBuffer(nullptr);
    SetCurrent(Current() - 1);
    return ok;
}

// --- header fields -----------------------------------------------------------------

void JamBase::GetAddresses(BaseAddress& from, BaseAddress& to) {
    from = from_address_;
    to = to_address_;
    ScanAddressKludges(&from, &to);
}

BaseAddress JamBase::GetFromAddress() {
    BaseAddress from;
    BaseAddress to;
    GetAddresses(from, to);
    return from;
}

BaseAddress JamBase::GetToAddress() {
    BaseAddress from;
    BaseAddress to;
    GetAddresses(from, to);
    return to;
}

uint32_t JamBase::AttributeBit(uint32_t flag) {
    switch (flag) {
        case attr_private: return 0x00000004;
        case attr_crash: return 0x00000100;
        case attr_received: return 0x00000008;
        case attr_sent: return 0x00000010;
        case attr_attach: return 0x00002000;
        case attr_transit: return 0x00000002;
        case attr_orphan: return 0x00040000;
        case attr_kill_sent: return 0x00000020;
        case attr_local: return 0x00000001;
        case attr_hold: return 0x00000080;
        case attr_file_request: return 0x00001000;
        case attr_receipt_req: return 0x00010000;
        case attr_audit_req: return 0x00020000;
        case attr_deleted: return 0x80000000;
        case 0x00800000: case 0x01000000: case 0x02000000: return flag;
        default: return 0;
    }
}

bool JamBase::GetAttribute(uint32_t flag) {
    const uint32_t bit = AttributeBit(flag);
    return bit != 0 && (Header32(mh_attribute) & bit) != 0;
}

void JamBase::SetAttribute(uint32_t flag, bool on) {
    const uint32_t bit = AttributeBit(flag);
    if (bit == 0) return;
    const uint32_t attribute = Header32(mh_attribute);
    SetHeader32(mh_attribute, on ? attribute | bit : attribute & ~bit);
}

BaseTimestamp JamBase::GetWrittenDate() { return jam_timestamp(Header32(mh_date_written)); }
BaseTimestamp JamBase::GetArrivedDate() { return jam_timestamp(Header32(mh_date_processed)); }
void JamBase::SetWrittenDate(const BaseTimestamp& ts) { SetHeader32(mh_date_written, jam_time(ts)); }
void JamBase::SetArrivedDate(const BaseTimestamp& ts) { SetHeader32(mh_date_processed, jam_time(ts)); }

// --- last-read records -------------------------------------------------------------

uint32_t JamBase::GetLastRead(uint32_t user) {
    if (!jlr_) return 0;
    jlr_->ResetStatus();
    const uint64_t records = jlr_->Size() / 16;
    uint8_t bytes[16];
    for (uint64_t i = 0; i < records; ++i) {
        jlr_->SetPos(i * 16);
        if (jlr_->Read(bytes, 16) != 16) break;
        if (load_u32(bytes + 4) == user) return load_u32(bytes + 8);
    }
    jlr_->ResetStatus();
    return 0;
}

void JamBase::SetLastRead(uint32_t user, uint32_t number) {
    if (!jlr_) return;
    jlr_->ResetStatus();
    const uint64_t records = jlr_->Size() / 16;
    uint8_t bytes[16];
    uint64_t at = records * 16;
    bool found = false;
    for (uint64_t i = 0; i < records && !found; ++i) {
        jlr_->SetPos(i * 16);
        if (jlr_->Read(bytes, 16) != 16) break;
        found = load_u32(bytes + 4) == user;
        if (found) at = i * 16;
    }
    if (!found) {
        store_u32(bytes, user);
        store_u32(bytes + 4, user);
    }
    store_u32(bytes + 8, number);
    store_u32(bytes + 12, number);
    jlr_->ResetStatus();
    jlr_->SetPos(at);
    jlr_->Write(bytes, 16);
}

}  // namespace tessera
