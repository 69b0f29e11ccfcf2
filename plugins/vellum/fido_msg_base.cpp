// The Fido *.MSG base.
#include "plugins/vellum/fido_msg_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/text.h"
#include "platform/fs.h"

namespace tessera {

// Returns a reference, so a caller can change the zone for all bases of this module. get_addresses
// uses it where no zone was found.
uint16_t& default_zone() {
    static uint16_t zone = 2;
    return zone;
}

// The map has one bit for each number below map_numbers: number n is bit n % 8 of byte n / 8, so
// message 10 is bit 2 of byte 1.
FidoMsgBase::FidoMsgBase(std::string extension, bool high_water)
    : extension_(std::move(extension)), high_water_(high_water), map_(map_numbers / 8, 0) {}

// --- the directory -------------------------------------------------------------

bool FidoMsgBase::open_directory(const std::string& path, bool make) {
    // Marked closed first, so that a failure on the way leaves the base closed.
    set_opened(false);
    std::string dir = path;
    // File names are appended directly to path(), which therefore has to end with a slash.
    if (dir.empty() || dir.back() != '/') dir += '/';
    set_path(dir);
    if (make && !platform::is_directory(dir) && !make_path(dir)) return false;
    if (!platform::is_directory(dir)) {
        set_status(fido_no_directory);
        return false;
    }
    scan();
    set_opened(true);
    return true;
}

bool FidoMsgBase::open(const std::string& path) { return open_directory(path, false); }
bool FidoMsgBase::create(const std::string& path) { return open_directory(path, true); }
bool FidoMsgBase::base_exists(const std::string& path) { return platform::is_directory(path); }

bool FidoMsgBase::close() {
    set_path("");
    set_opened(false);
    return true;
}

bool FidoMsgBase::scan() {
    // Everything is rebuilt from the directory, so a rescan also forgets files that have since
    // been removed.
    std::fill(map_.begin(), map_.end(), 0);
    count_ = 0;
    highest_ = 0;
    names_.clear();
    for (const auto& entry : platform::find_files(path() + "*." + extension_)) {
        int32_t number = 0;
        const std::string_view stem = std::string_view(entry.name).substr(0, entry.name.find('.'));
        // Names whose part before the first dot is not a positive number are no messages and are
        // skipped.
        if (!read_decimal(stem, number) || number <= 0) continue;
        // Two entries that read as the same number count once, and the name found first is kept.
        if (number < map_numbers && !in_map(number)) {
            map_[static_cast<size_t>(number) / 8] |= static_cast<uint8_t>(1u << (number % 8));
            ++count_;
            names_.emplace(number, entry.name);
        }
        // Numbers beyond the map count here too: they can't be opened, but a new message must
        // still be numbered above them.
        highest_ = std::max(highest_, number);
    }
    return true;
}

bool FidoMsgBase::in_map(int32_t number) const {
    // The range test comes first, as it guards the index into map_.
    return number >= 0 && number < map_numbers && (map_[static_cast<size_t>(number) / 8] >> (number % 8)) & 1u;
}

bool FidoMsgBase::high_water_mark(int32_t number) const {
    // Number 1 is special only in an echomail base that was constructed with high_water set;
    // elsewhere it is an ordinary message.
    return high_water_ && number == 1 && get_kind_flag(kind_echomail);
}

bool FidoMsgBase::exists(int32_t number) { return in_map(number) && !high_water_mark(number); }

// The scan counts 1.msg like any other file, so the mark is taken off here: files 1, 2 and 3 in
// such an echomail area give 2 messages.
int32_t FidoMsgBase::count() { return count_ - (in_map(1) && high_water_mark(1) ? 1 : 0); }

std::string FidoMsgBase::message_file_name(int32_t number) const {
    // The name found on disk is preferred, because its spelling may differ from the one generated
    // below.
    const auto found = names_.find(number);
    if (found != names_.end()) return path() + found->second;
    return path() + std::to_string(number) + "." + extension_;
}

// --- messages ----------------------------------------------------------------

bool FidoMsgBase::open_message_file() {
    if (!exists(current())) {
        set_status(fido_no_message);
        return false;
    }
    if (file_) close_message();
    // Opened for writing as well, since write_message and write_header later use this same file.
    auto file = std::make_unique<BaseFile>(message_file_name(current()), BaseFile::read_write);
    // A file without a whole header is no message.
    if (file->status() != 0 || file->size() < header_size) {
        set_status(fido_cannot_open);
        return false;
    }
    file->set_pos(0);
    if (file->read(&header_, header_size) != header_size) {
        set_status(fido_cannot_open);
        return false;
    }
    // file_ is set only once the header has been read, so a file that fails on the way leaves no
    // message open.
    file_ = std::move(file);
    set_text_buffer(new_text_buffer());
    return true;
}

// Returns an offset in the file, not a length; callers subtract header_size.
uint64_t FidoMsgBase::text_end() {
    // The text ends at its first byte 0: what follows it (more zeros, or the
    // stale rest of a longer text) is no text. A writer that left the zero
    // out loses nothing.
    const uint64_t size = file_->size();
    char chunk[4096];
    file_->set_pos(header_size);
    for (uint64_t at = header_size; at < size;) {
        // Asks for no more than the file still holds, so the last chunk is not a short read.
        const size_t got = file_->read(chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, size - at)));
        if (got == 0) break;
        // The offset is the chunk's start plus the place within it: a zero at index 5 of the
        // second full chunk gives header_size + 4096 + 5, a text of 4101 bytes.
        if (const void* zero = std::memchr(chunk, 0, got)) return at + static_cast<uint64_t>(static_cast<const char*>(zero) - chunk);
        at += got;
    }
    file_->reset_status();
    return size;
}

bool FidoMsgBase::open_message() {
    if (!open_message_file()) return false;
    const uint64_t text_size = text_end() - header_size;
    // text_end has moved the position, so it goes back to the start of the text before the copy.
    file_->set_pos(header_size);
    const bool ok = get_text_buffer()->copy_from(*file_, text_size);
    file_->reset_status();
    if (!ok) {
        close_message();
        set_status(fido_cannot_open);
        return false;
    }
    set_text_pos(0);
    return true;
}

// Loads the header and only the kludge lines at the top of the text, which spares reading a long
// body.
bool FidoMsgBase::open_message_header() {
    if (!open_message_file()) return false;
    const uint64_t end = text_end();
    file_->set_pos(header_size);
    bool first = true;
    while (file_->pos() < end) {
        const std::string line = read_text_line(*file_, 16384);
        // A first line that is no kludge is passed over without ending the loop; a later one ends
        // it. From "AREA:X", a kludge and "Hello", only the kludge is kept.
        const bool kludge = !line.empty() && line[0] == soh;
        if (kludge) {
            write_line(line);
        } else if (!first) {
            break;
        }
        first = false;
    }
    file_->reset_status();
    set_text_pos(0);
    return true;
}

// Nothing is saved here: changes to the header or text are lost unless write_message or
// write_header ran before.
bool FidoMsgBase::close_message() {
    if (!file_) {
        set_status(fido_not_open);
        return false;
    }
    file_.reset();
    set_text_buffer(nullptr);
    return true;
}

bool FidoMsgBase::start_new_message() {
    // Without this test the addition below would overflow.
    if (highest_ == INT32_MAX) return false;
    // In an echomail area 1.msg is the tossers' high-water mark: numbering
    // starts at 2 and the mark is never overwritten.
    int32_t number = highest_ + 1;
    // In an empty echomail area highest_ is 0, so the first candidate is 1 and becomes 2.
    if (high_water_mark(number)) number = 2;
    // Never empty a file that another program wrote since the scan.
    while (platform::find_name_nocase(path(), std::to_string(number) + "." + extension_)) {
        if (number == INT32_MAX) return false;
        ++number;
    }
    set_current(number);
    highest_ = number;
    // A number past the map still gets its file, but exists() won't report it.
    if (number < map_numbers) {
        map_[static_cast<size_t>(number) / 8] |= static_cast<uint8_t>(1u << (number % 8));
        ++count_;
    }
    // Recorded before the file is created, because message_file_name looks here first.
    names_[number] = std::to_string(number) + "." + extension_;
    if (file_) close_message();
    auto file = std::make_unique<BaseFile>(message_file_name(number), BaseFile::create);
    if (file->status() != 0) return false;
    file_ = std::move(file);
    set_text_buffer(new_text_buffer());
    return true;
}

bool FidoMsgBase::create_message() {
    if (!start_new_message()) return false;
    // Clears what the previously open message left in header_. The new file stays empty on disk
    // until write_message.
    header_ = {};
    const BaseTimestamp now = timestamp_now();
    set_written_date(now);
    set_arrived_date(now);
    return true;
}

bool FidoMsgBase::kill_message() {
    const int32_t number = current();
    if (!exists(number)) return false;
    if (file_) close_message();  // the file goes; nothing may write to it
    // The map, count and name change only after the file is really gone, so a failed removal
    // leaves the message listed. highest_ is not lowered, so its number isn't given out again
    // before a rescan.
    if (!platform::remove_file(message_file_name(number))) return false;
    map_[static_cast<size_t>(number) / 8] &= static_cast<uint8_t>(~(1u << (number % 8)));
    --count_;
    names_.erase(number);
    return true;
}

// Writes header, text and closing zero in that order from position 0. A failed write or truncation
// sets the file's status, which stays set, so the one test at the end covers them all.
bool FidoMsgBase::write_message() {
    if (!file_ || !get_text_buffer()) return false;
    // An earlier short read may have left the status set, which would make a good write look
    // failed.
    file_->reset_status();
    file_->set_pos(0);
    file_->write(&header_, header_size);
    TextStream& text = *get_text_buffer();
    text.set_pos(0);
    file_->copy_from(text, text.size());
    const uint8_t zero = 0;
    file_->write(&zero, 1);
    // The position is now just after the zero; cutting here removes the rest of a longer old text.
    file_->truncate();
    file_->flush();
    return file_->status() == 0;
}

// Rewrites the header in place and leaves the text on disk as it is.
bool FidoMsgBase::write_header() {
    if (!file_) return false;
    file_->reset_status();
    file_->set_pos(0);
    return file_->write(&header_, header_size);
}

// --- header fields -----------------------------------------------------------

void FidoMsgBase::get_addresses(BaseAddress& from, BaseAddress& to) {
    // Zone and point start at 0, to be filled from the kludge lines; a zone still 0 afterwards
    // gets the default.
    from = {0, header_.orig_net.get(), header_.orig_node.get(), 0};
    to = {0, header_.dest_net.get(), header_.dest_node.get(), 0};
    scan_address_kludges(&from, &to);
    if (from.zone == 0) from.zone = default_zone();
    if (to.zone == 0) to.zone = default_zone();
}

void FidoMsgBase::set_from_address(const BaseAddress& address, bool new_id) {
    MessageBase::set_from_address(address, new_id);
    // The header fields set here take net and node only; the full address goes to the base class
    // call above.
    header_.orig_net.set(address.net);
    header_.orig_node.set(address.node);
}

void FidoMsgBase::set_to_address(const BaseAddress& address) {
    MessageBase::set_to_address(address);
    header_.dest_net.set(address.net);
    header_.dest_node.set(address.node);
}

uint16_t FidoMsgBase::attribute_bit(uint32_t flag) {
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
        // 0 means the header has no bit for this flag: get_attribute then answers false and
        // set_attribute changes nothing.
        default: return 0;
    }
}

bool FidoMsgBase::get_attribute(uint32_t flag) {
    const uint16_t bit = attribute_bit(flag);
    return bit != 0 && (header_.attribute.get() & bit) != 0;
}

void FidoMsgBase::set_attribute(uint32_t flag, bool on) {
    const uint16_t bit = attribute_bit(flag);
    if (bit == 0) return;
    const uint16_t word = header_.attribute.get();
    // Only the one bit changes: clearing 0x0100 in 0x0101 leaves 0x0001.
    header_.attribute.set(static_cast<uint16_t>(on ? word | bit : word & ~bit));
}

// --- dates -------------------------------------------------------------------

std::string FidoMsgBase::date_text(const BaseTimestamp& ts) {
    const std::string month = ts.month >= 1 && ts.month <= 12 ? month_name(ts.month - 1) : "???";
    // 2024 becomes 24 and 1999 becomes 99.
    const unsigned year = ts.year >= 2000 ? ts.year - 2000u : static_cast<unsigned>(ts.year) - 1900u;
    char text[64];
    std::snprintf(text, sizeof text, "%02u %s %02u  %02u:%02u:%02u", static_cast<unsigned>(ts.day), month.c_str(),
                  year % 1000u, static_cast<unsigned>(ts.hour), static_cast<unsigned>(ts.minute),
                  static_cast<unsigned>(ts.second));
    // The usual form, such as "05 Mar 24  14:07:09", is exactly 19 characters; odd field values
    // could make it longer.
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

// The limit matters because substr throws when the start lies past the end.
std::string_view drop(std::string_view text, size_t n) { return text.substr(std::min(n, text.size())); }

}  // namespace

BaseTimestamp FidoMsgBase::parse_date_text(std::string_view text) {
    BaseTimestamp ts;
    const std::string_view s = text.substr(0, text.find('\0'));
    // Positions count from 1, and one past the end reads as a zero character, so short text
    // matches none of the layouts by accident.
    auto at = [&](size_t position) { return position <= s.size() ? s[position - 1] : '\0'; };
    auto read_date = [&](std::string_view part) {
        ts.day = number_or_zero(nth_word(part, 1, " "));
        ts.month = month_number(nth_word(part, 2, " "));
        ts.year = number_or_zero(nth_word(part, 3, " "));
    };
    auto read_time = [&](std::string_view part, bool seconds) {
        ts.hour = number_or_zero(nth_word(part, 1, ":"));
        ts.minute = number_or_zero(nth_word(part, 2, ":"));
        // The blank is a separator as well, so anything after the seconds is cut off.
        if (seconds) ts.second = number_or_zero(nth_word(part, 3, " :"));
    };
    if (at(3) == ' ' && at(11) == ' ') {  // DD Mmm YY  HH:MM:SS
        read_date(s);
        // "05 Mar 24  14:07:09" has blanks at positions 3 and 11; dropping 11 characters leaves
        // "14:07:09". With a single blank before the time, the next branch drops 10.
        read_time(drop(s, 11), true);
    } else if (at(3) == ' ') {  // DD Mmm YY HH:MM:SS
        read_date(s);
        read_time(drop(s, 10), true);
    } else if (at(4) == ' ') {  // Www DD Mmm YY HH:MM
        // "Tue 05 Mar 24 14:07" loses the weekday first; dropping 10 more characters leaves
        // "14:07".
        const std::string_view rest = drop(s, 4);
        read_date(rest);
        read_time(drop(rest, 10), false);
    } else if (at(3) == '-') {  // DD-MM-YY HH:MM:SS
        // With both separators blanked, "05-03-24 14:07:09" becomes six words that are read in
        // turn.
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
    // Two-digit years up to 70 belong to this century: 24 gives 2024 and 70 gives 2070, but 71
    // gives 1971.
    ts.year = static_cast<uint16_t>(ts.year <= 70 ? ts.year + 2000 : ts.year + 1900);
    return ts;
}

BaseTimestamp FidoMsgBase::get_written_date() { return parse_date_text(fixed_text(header_.date)); }
BaseTimestamp FidoMsgBase::get_arrived_date() { return unpack_dos_date(header_.date_arrived.get()); }

void FidoMsgBase::set_written_date(const BaseTimestamp& ts) {
    // The date is stored twice, as text and packed, and both are set together; get_written_date
    // reads only the text.
    set_fixed_text(header_.date, date_text(ts));
    header_.date_written.set(pack_dos_date(ts));
}

void FidoMsgBase::set_arrived_date(const BaseTimestamp& ts) { header_.date_arrived.set(pack_dos_date(ts)); }

// --- last-read table ---------------------------------------------------------

namespace {

std::string lastread_path(const std::string& dir) {
    // An existing table is found whatever the case of its name; otherwise the lower-case name is
    // used for a new one.
    return platform::find_name_nocase(dir, "lastread").value_or(dir + "lastread");
}

}  // namespace

uint32_t FidoMsgBase::get_last_read(uint32_t user) {
    BaseFile file(lastread_path(path()), BaseFile::read_only);
    // Each user has two bytes: user 3 is at offset 6, and the file must hold at least 8 bytes. A
    // missing table or entry reads as 0.
    const uint64_t offset = 2ull * user;
    if (file.status() != 0 || file.size() < offset + 2) return 0;
    uint8_t bytes[2] = {0, 0};
    file.set_pos(offset);
    if (file.read(bytes, 2) != 2) return 0;
    return load_u16(bytes);
}

void FidoMsgBase::set_last_read(uint32_t user, uint32_t number) {
    const std::string table = lastread_path(path());
    auto file = std::make_unique<BaseFile>(table, BaseFile::write_only);
    // Creating is only the fallback, because it empties the file and would wipe the entries of all
    // other users.
    if (file->status() != 0) file = std::make_unique<BaseFile>(table, BaseFile::create);
    if (file->status() != 0) return;
    uint8_t bytes[2];
    store_u16(bytes, static_cast<uint16_t>(number));
    file->set_pos(2ull * user);
    file->write(bytes, 2);
}

}  // namespace tessera
