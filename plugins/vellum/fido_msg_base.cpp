// The Fido *.MSG base.
#include "plugins/vellum/fido_msg_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/text.h"
#include "platform/fs.h"

namespace tessera {

uint16_t& default_zone() {
    static uint16_t zone = 2;
    return zone;
}

FidoMsgBase::FidoMsgBase(std::string extension) : extension_(std::move(extension)), map_(map_numbers / 8, 0) {}

// --- the directory -------------------------------------------------------------

bool FidoMsgBase::OpenDirectory(const std::string& path, bool create) {
    SetOpened(false);
    std::string dir = path;
    if (dir.empty() || dir.back() != '/') dir += '/';
    SetPath(dir);
    if (create && !platform::is_directory(dir) && !make_path(dir)) return false;
    if (!platform::is_directory(dir)) {
        SetStatus(fido_no_directory);
        return false;
    }
    Scan();
    SetOpened(true);
    return true;
}

bool FidoMsgBase::Open(const std::string& path) { return OpenDirectory(path, false); }
bool FidoMsgBase::Create(const std::string& path) { return OpenDirectory(path, true); }
bool FidoMsgBase::BaseExists(const std::string& path) { return platform::is_directory(path); }

bool FidoMsgBase::Close() {
    SetPath("");
    SetOpened(false);
    return true;
}

bool FidoMsgBase::Scan() {
    std::fill(map_.begin(), map_.end(), 0);
    count_ = 0;
    highest_ = 0;
    names_.clear();
    for (const auto& entry : platform::find_files(Path() + "*." + extension_)) {
        int32_t number = 0;
        const std::string_view stem = std::string_view(entry.name).substr(0, entry.name.find('.'));
        if (!read_decimal(stem, number) || number <= 0) continue;
        if (number < map_numbers && !Exists(number)) {
            map_[static_cast<size_t>(number) / 8] |= static_cast<uint8_t>(1u << (number % 8));
            ++count_;
            names_.emplace(number, entry.name);
        }
        highest_ = std::max(highest_, number);
    }
    return true;
}

bool FidoMsgBase::Exists(int32_t number) {
    return number >= 0 && number < map_numbers && (map_[static_cast<size_t>(number) / 8] >> (number % 8)) & 1u;
}

std::string FidoMsgBase::MessageFileName(int32_t number) const {
    const auto found = names_.find(number);
    if (found != names_.end()) return Path() + found->second;
    return Path() + std::to_string(number) + "." + extension_;
}

// --- messages ----------------------------------------------------------------

bool FidoMsgBase::OpenMessageFile() {
    if (!Exists(Current())) {
        SetStatus(fido_no_message);
        return false;
    }
    if (file_) CloseMessage();
    auto file = std::make_unique<BaseFile>(MessageFileName(Current()), BaseFile::read_write);
    if (file->Status() != 0) {
        SetStatus(fido_cannot_open);
        return false;
    }
    file_ = std::move(file);
    SetTextBuffer(new_text_buffer());
    return true;
}

bool FidoMsgBase::OpenMessage() {
    if (!OpenMessageFile()) return false;
    const uint64_t size = file_->Size();
    // A file without a whole header is no message.
    if (size < header_size) {
        CloseMessage();
        SetStatus(fido_cannot_open);
        return false;
    }
    file_->SetPos(0);
    file_->Read(header_.data(), header_size);
    uint64_t text_size = size - header_size;
    // The text ends with a byte 0; a writer that left it out loses nothing.
    if (text_size > 0) {
        uint8_t last = 0xFF;
        file_->SetPos(size - 1);
        file_->Read(&last, 1);
        if (last == 0) --text_size;
    }
    file_->SetPos(header_size);
    const bool ok = GetTextBuffer()->CopyFrom(*file_, text_size);
    file_->ResetStatus();
    if (!ok) {
        CloseMessage();
        SetStatus(fido_cannot_open);
        return false;
    }
    SetTextPos(0);
    return true;
}

bool FidoMsgBase::OpenMessageHeader() {
    if (!OpenMessageFile()) return false;
    if (file_->Size() < header_size) {
        CloseMessage();
        SetStatus(fido_cannot_open);
        return false;
    }
    file_->SetPos(0);
    file_->Read(header_.data(), header_size);
    bool first = true;
    while (file_->Pos() < file_->Size()) {
        const std::string line = read_text_line(*file_, 16384);
        const bool kludge = !line.empty() && line[0] == soh;
        if (kludge) {
            WriteLine(line);
        } else if (!first) {
            break;
        }
        first = false;
    }
    file_->ResetStatus();
    SetTextPos(0);
    return true;
}

bool FidoMsgBase::CloseMessage() {
    if (!file_) {
        SetStatus(fido_not_open);
        return false;
    }
    file_.reset();
    SetTextBuffer(nullptr);
    return true;
}

bool FidoMsgBase::StartNewMessage() {
    if (highest_ == INT32_MAX) return false;
    int32_t number = highest_ + 1;
    // Never empty a file that another program wrote since the scan.
    while (platform::find_name_nocase(Path(), std::to_string(number) + "." + extension_)) {
        if (number == INT32_MAX) return false;
        ++number;
    }
    SetCurrent(number);
    highest_ = number;
    if (number < map_numbers) {
        map_[static_cast<size_t>(number) / 8] |= static_cast<uint8_t>(1u << (number % 8));
        ++count_;
    }
    names_[number] = std::to_string(number) + "." + extension_;
    if (file_) CloseMessage();
    auto file = std::make_unique<BaseFile>(MessageFileName(number), BaseFile::create);
    if (file->Status() != 0) return false;
    file_ = std::move(file);
    SetTextBuffer(new_text_buffer());
    return true;
}

bool FidoMsgBase::CreateMessage() {
    if (!StartNewMessage()) return false;
    header_.fill(0);
    const BaseTimestamp now = timestamp_now();
    SetWrittenDate(now);
    SetArrivedDate(now);
    return true;
}

bool FidoMsgBase::KillMessage() {
    const int32_t number = Current();
    if (!Exists(number)) return false;
    if (file_) CloseMessage();  // the file goes; nothing may write to it
    if (!platform::remove_file(MessageFileName(number))) return false;
    map_[static_cast<size_t>(number) / 8] &= static_cast<uint8_t>(~(1u << (number % 8)));
    --count_;
    names_.erase(number);
    return true;
}

bool FidoMsgBase::WriteMessage() {
    if (!file_ || !GetTextBuffer()) return false;
    file_->ResetStatus();
    file_->SetPos(0);
    file_->Write(header_.data(), header_size);
    TextStream& text = *GetTextBuffer();
    text.SetPos(0);
    file_->CopyFrom(text, text.Size());
    const uint8_t zero = 0;
    file_->Write(&zero, 1);
    file_->Truncate();
    file_->Flush();
    return file_->Status() == 0;
}

bool FidoMsgBase::WriteHeader() {
    if (!file_) return false;
    file_->ResetStatus();
    file_->SetPos(0);
    return file_->Write(header_.data(), header_size);
}

// --- header fields -----------------------------------------------------------

uint16_t FidoMsgBase::Get16(size_t offset) const {
    return static_cast<uint16_t>(header_[offset] | (header_[offset + 1] << 8));
}

void FidoMsgBase::Put16(size_t offset, uint16_t value) {
    header_[offset] = static_cast<uint8_t>(value & 0xFF);
    header_[offset + 1] = static_cast<uint8_t>(value >> 8);
}

std::string FidoMsgBase::HeaderText(size_t offset, size_t width) const {
    const auto* begin = reinterpret_cast<const char*>(header_.data() + offset);
    const auto* end = static_cast<const char*>(std::memchr(begin, 0, width));
    return std::string(begin, end ? end : begin + width);
}

void FidoMsgBase::SetHeaderText(size_t offset, size_t width, std::string_view text) {
    std::fill_n(header_.begin() + static_cast<std::ptrdiff_t>(offset), width, 0);
    const size_t n = std::min(text.size(), width - 1);
    std::memcpy(header_.data() + offset, text.data(), n);
}

BaseAddress FidoMsgBase::GetFromAddress() {
    BaseAddress from;
    BaseAddress to;
    GetAddresses(from, to);
    return from;
}

BaseAddress FidoMsgBase::GetToAddress() {
    BaseAddress from;
    BaseAddress to;
    GetAddresses(from, to);
    return to;
}

void FidoMsgBase::GetAddresses(BaseAddress& from, BaseAddress& to) {
    from = {0, Get16(off_orig_net), Get16(off_orig_node), 0};
    to = {0, Get16(off_dest_net), Get16(off_dest_node), 0};
    ScanAddressKludges(&from, &to);
    if (from.zone == 0) from.zone = default_zone();
    if (to.zone == 0) to.zone = default_zone();
}

void FidoMsgBase::SetFromAddress(const BaseAddress& address, bool new_id) {
    MessageBase::SetFromAddress(address, new_id);
    Put16(off_orig_net, address.net);
    Put16(off_orig_node, address.node);
}

void FidoMsgBase::SetToAddress(const BaseAddress& address) {
    MessageBase::SetToAddress(address);
    Put16(off_dest_net, address.net);
    Put16(off_dest_node, address.node);
}

uint16_t FidoMsgBase::AttributeBit(uint32_t flag) {
    switch (flag) {
        case attr_private: case attr_crash: case attr_received: case attr_sent: case attr_attach:
        case attr_transit: case attr_orphan: case attr_kill_sent: case attr_local: case attr_hold:
            return static_cast<uint16_t>(flag);
        // The bit 0x0400 of the header is left alone: FRQ and above move up one.
        case attr_file_request: return 0x0800;
        case attr_receipt_req: return 0x1000;
        case attr_receipt: return 0x2000;
        case attr_audit_req: return 0x4000;
        case attr_update_req: return 0x8000;
        default: return 0;
    }
}

bool FidoMsgBase::GetAttribute(uint32_t flag) {
    const uint16_t bit = AttributeBit(flag);
    return bit != 0 && (Get16(off_attribute) & bit) != 0;
}

void FidoMsgBase::SetAttribute(uint32_t flag, bool on) {
    const uint16_t bit = AttributeBit(flag);
    if (bit == 0) return;
    const uint16_t word = Get16(off_attribute);
    Put16(off_attribute, static_cast<uint16_t>(on ? word | bit : word & ~bit));
}

// --- dates -------------------------------------------------------------------

std::string FidoMsgBase::DateText(const BaseTimestamp& ts) {
    const std::string month = ts.month >= 1 && ts.month <= 12 ? month_name(ts.month - 1) : "???";
    const unsigned year = ts.year >= 2000 ? ts.year - 2000u : static_cast<unsigned>(ts.year) - 1900u;
    char text[64];
    std::snprintf(text, sizeof text, "%02u %s %02u  %02u:%02u:%02u", static_cast<unsigned>(ts.day), month.c_str(),
                  year % 1000u, static_cast<unsigned>(ts.hour), static_cast<unsigned>(ts.minute),
                  static_cast<unsigned>(ts.second));
    return std::string(text).substr(0, 19);
}

namespace {

uint16_t number_or_zero(std::string_view word) {
    int32_t value = 0;
    return read_decimal(word, value) ? static_cast<uint16_t>(value) : 0;
}

uint16_t month_number(std::string_view word) {
    static const char* const names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::string upper = upper_text(word);
    for (uint16_t i = 0; i < 12; ++i) {
        if (upper == names[i]) return static_cast<uint16_t>(i + 1);
    }
    return 0;
}

std::string_view drop(std::string_view text, size_t n) { return text.substr(std::min(n, text.size())); }

}  // namespace

BaseTimestamp FidoMsgBase::ParseDateText(std::string_view text) {
    BaseTimestamp ts;
    const std::string_view s = text.substr(0, text.find('\0'));
    auto at = [&](size_t position) { return position <= s.size() ? s[position - 1] : '\0'; };
    auto read_date = [&](std::string_view part) {
        ts.day = number_or_zero(nth_word(part, 1, " "));
        ts.month = month_number(nth_word(part, 2, " "));
        ts.year = number_or_zero(nth_word(part, 3, " "));
    };
    auto read_time = [&](std::string_view part, bool seconds) {
        ts.hour = number_or_zero(nth_word(part, 1, ":"));
        ts.minute = number_or_zero(nth_word(part, 2, ":"));
        if (seconds) ts.second = number_or_zero(nth_word(part, 3, " :"));
    };
    if (at(3) == ' ' && at(11) == ' ') {  // DD Mmm YY  HH:MM:SS
        read_date(s);
        read_time(drop(s, 11), true);
    } else if (at(3) == ' ') {  // DD Mmm YY HH:MM:SS
        read_date(s);
        read_time(drop(s, 10), true);
    } else if (at(4) == ' ') {  // Www DD Mmm YY HH:MM
        const std::string_view rest = drop(s, 4);
        read_date(rest);
        read_time(drop(rest, 10), false);
    } else if (at(3) == '-') {  // DD-MM-YY HH:MM:SS
        std::string blanked(s);
        std::replace(blanked.begin(), blanked.end(), '-', ' ');
        std::replace(blanked.begin(), blanked.end(), ':', ' ');
        ts.day = number_or_zero(nth_word(blanked, 1, " "));
        ts.month = number_or_zero(nth_word(blanked, 2, " "));
        ts.year = number_or_zero(nth_word(blanked, 3, " "));
        ts.hour = number_or_zero(nth_word(blanked, 4, " "));
        ts.minute = number_or_zero(nth_word(blanked, 5, " "));
        ts.second = number_or_zero(nth_word(blanked, 6, " "));
    }
    ts.year = static_cast<uint16_t>(ts.year <= 70 ? ts.year + 2000 : ts.year + 1900);
    return ts;
}

BaseTimestamp FidoMsgBase::GetWrittenDate() { return ParseDateText(HeaderText(off_date, 20)); }

BaseTimestamp FidoMsgBase::GetArrivedDate() {
    return unpack_dos_date(static_cast<uint32_t>(Get16(off_arrived)) | (static_cast<uint32_t>(Get16(off_arrived + 2)) << 16));
}

void FidoMsgBase::SetWrittenDate(const BaseTimestamp& ts) {
    SetHeaderText(off_date, 20, DateText(ts));
    const uint32_t packed = pack_dos_date(ts);
    Put16(off_written, static_cast<uint16_t>(packed & 0xFFFF));
    Put16(off_written + 2, static_cast<uint16_t>(packed >> 16));
}

void FidoMsgBase::SetArrivedDate(const BaseTimestamp& ts) {
    const uint32_t packed = pack_dos_date(ts);
    Put16(off_arrived, static_cast<uint16_t>(packed & 0xFFFF));
    Put16(off_arrived + 2, static_cast<uint16_t>(packed >> 16));
}

// --- last-read table ---------------------------------------------------------

namespace {

std::string lastread_path(const std::string& dir) {
    return platform::find_name_nocase(dir, "lastread").value_or(dir + "lastread");
}

}  // namespace

uint32_t FidoMsgBase::GetLastRead(uint32_t user) {
    BaseFile file(lastread_path(Path()), BaseFile::read_only);
    const uint64_t offset = 2ull * user;
    if (file.Status() != 0 || file.Size() < offset + 2) return 0;
    uint8_t bytes[2] = {0, 0};
    file.SetPos(offset);
    if (file.Read(bytes, 2) != 2) return 0;
    return static_cast<uint32_t>(bytes[0] | (bytes[1] << 8));
}

void FidoMsgBase::SetLastRead(uint32_t user, uint32_t number) {
    const std::string path = lastread_path(Path());
    auto file = std::make_unique<BaseFile>(path, BaseFile::write_only);
    if (file->Status() != 0) file = std::make_unique<BaseFile>(path, BaseFile::create);
    if (file->Status() != 0) return;
    const uint8_t bytes[2] = {static_cast<uint8_t>(number & 0xFF), static_cast<uint8_t>((number >> 8) & 0xFF)};
    file->SetPos(2ull * user);
    file->Write(bytes, 2);
}

}  // namespace tessera
