// The JAM message base.
#include "plugins/vellum/jam_base.h"

#include <algorithm>
#include <cstring>

#include "common/address.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/paths.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace tessera {

namespace {

// Keeps messages in a set of files that share one base path: headers with their subfields (jhr),
// an index of fixed-size records (jdx), message text (jdt) and last-read records (jlr). Reading
// goes from a message number to its index record, then to the header, the subfields and the text,
// which are put together as one line-based text in memory. Writing takes that text apart again and
// appends the parts at the ends of the files. The base header and the current message's header
// stay in memory between calls, so a message must be opened or created before its fields mean
// anything.
constexpr uint8_t signature[4] = {'J', 'A', 'M', '\0'};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // The year is taken to begin in March, so that a leap day is the last day of its year. January
    // and February therefore belong to the year before: 2000-02-29 is handled as day 365 of year
    // 1999.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // With March as month 0, this gives the days before the month without a table. For April 1 it
    // is (153 * 1 + 2) / 5 = 31, plus 1 - 1, so day 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 is the number of days from 0000-03-01 to
    // 1970-01-01. For 2000-03-01, era is 5 and doe is 0, so the result is 730485 - 719468 = 11017.
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, with the same eras and the same year that begins in March; a
// change to one has to be matched in the other or stored dates will shift.
void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The leap days are taken out of the day number before the division by 365; a plain division
    // would move into the next year too early near the end of an era.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Finds the month counted from March. Day 31 gives (155 + 2) / 153 = 1, which is April, and
    // the next line gives 31 - 31 + 1 = 1 as the day.
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the year before, so they get their calendar year back
    // here.
    y = yoe + era * 400 + (m <= 2);
}

// Text that does not parse gives an address of zeros. build_text takes zone 0 to mean that there
// is no address to set.
BaseAddress parse_base_address(std::string_view text) {
    FidoAddress parsed;
    if (!parse_address(text, parsed)) return {};
    return {parsed.zone, parsed.net, parsed.node, parsed.point};
}

// The point is appended even when it is 0, so the stored address has the same form for nodes and
// points.
std::string full_address_text(const BaseAddress& a) {
    return base_address_text_3d(a) + "." + std::to_string(a.point);
}

// Kludge lines and the subfields they become; the order of the tests matters
// only where one prefix begins another.
struct KludgeKind {
    // Compared with its exact case at the start of a line, then cut off: the subfield holds just
    // what follows it.
    const char* prefix;
    uint16_t lo_id;
};
// Some literals are split after \x01 because a hex escape takes in every hex digit that follows:
// in "\x01FLAGS" the F would become part of the character's value. Keep the split for any new
// prefix that starts with A to F or a digit.
const KludgeKind kludge_kinds[] = {
    {"\x01MSGID: ", JamBase::sf_msgid}, {"\x01REPLY: ", JamBase::sf_reply}, {"\x01PID: ", JamBase::sf_pid},
    {"\x01Via ", JamBase::sf_trace},    {"SEEN-BY: ", JamBase::sf_seen_by}, {"\x01PATH: ", JamBase::sf_path},
    {"\x01" "FLAGS: ", JamBase::sf_flags}, {"\x01" "FLAGS ", JamBase::sf_flags},
};

}  // namespace

// Letter case is folded before the sum, so "Sysop" and "SYSOP" give the same value. It serves the
// recipient names in the index and the MSGID and REPLY sums in the header.
uint32_t jam_crc(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ascii_lower(c);
    return crc32_update(0xFFFFFFFFu, lower.data(), lower.size());
}

uint32_t jam_time(const BaseTimestamp& ts) {
    const int64_t seconds = days_from_civil(ts.year, ts.month, ts.day) * 86400 + ts.hour * 3600 + ts.minute * 60 + ts.second;
    // The field is an unsigned 32-bit count of seconds since 1970. Earlier dates become 0 and
    // later ones the largest value, where a bare cast would wrap them round to an unrelated date.
    return static_cast<uint32_t>(std::clamp<int64_t>(seconds, 0, UINT32_MAX));
}

BaseTimestamp jam_timestamp(uint32_t seconds) {
    int64_t y = 0, m = 0, d = 0;
    // Whole days give the date and the rest gives the time. 951868800 is 11017 days and 0 seconds,
    // so 2000-03-01 00:00:00; a rest of 3725 would be 01:02:05.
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

JamBase::~JamBase() { close(); }

// Drops the files and the text without writing anything. It serves the failure paths of open() and
// create() as well as close(), so it has to work when just some of the files have been opened.
void JamBase::release() {
    set_text_buffer(nullptr);
    jhr_.reset();
    jdx_.reset();
    jdt_.reset();
    jlr_.reset();
    new_message_ = false;
    set_opened(false);
}

bool JamBase::open(const std::string& path) {
    close();
    base_ = base_path_with_dot(path);
    set_path(base_);
    // A failed open leaves the object as if no base had been given. The cleared base_ matters to
    // lastread_file(), which would otherwise go on using the path of a base that did not open.
    auto fail = [&](int32_t code) {
        release();
        base_.clear();
        set_path("");
        set_status(code);
        return false;
    };
    const std::string jhr = base_extension_file(base_, "jhr");
    const std::string jdx = base_extension_file(base_, "jdx");
    const std::string jdt = base_extension_file(base_, "jdt");
    // The three files are looked for before any is opened, so a missing file is reported by its
    // own code and not as one that cannot be opened.
    if (!is_plain_file(jhr)) return fail(jam_no_header_file);
    if (!is_plain_file(jdx)) return fail(jam_no_index_file);
    if (!is_plain_file(jdt)) return fail(jam_no_text_file);
    jhr_ = std::make_unique<BaseFile>(jhr, BaseFile::read_write);
    if (jhr_->status() != 0) return fail(jam_cannot_open_header);
    jdx_ = std::make_unique<BaseFile>(jdx, BaseFile::read_write);
    if (jdx_->status() != 0) return fail(jam_cannot_open_index);
    jdt_ = std::make_unique<BaseFile>(jdt, BaseFile::read_write);
    if (jdt_->status() != 0) return fail(jam_cannot_open_text);
    // Opening reads only: the index is taken as it is (a deleted message
    // keeps its record and number), and a missing last-read file stays
    // missing until a last-read record is written.
    jhr_->set_pos(0);
    // This read also fills base_header_, the copy that later posts and kills change and write back
    // whole. A file too short for the header, or without the signature, is refused before that
    // copy can be used.
    if (jhr_->size() < base_header_size || jhr_->read(&base_header_, base_header_size) != base_header_size ||
        std::memcmp(base_header_.signature, signature, 4) != 0) {
        return fail(jam_cannot_open_header);
    }
    set_opened(true);
    return true;
}

bool JamBase::create(const std::string& path) {
    close();
    base_ = base_path_with_dot(path);
    set_path(base_);
    const std::string dir = directory_of(base_);
    if (!dir.empty() && !platform::is_directory(dir)) make_path(dir);
    const std::string jhr = base_extension_file(base_, "jhr");
    // Never empty a header file that holds messages: a base that did not
    // open because one of its files is missing is damaged, not new.
    const auto existing = platform::stat_path(jhr);
    // A file that holds just the base header, or less, has no messages in it and may be created
    // anew.
    if (existing && existing->size > base_header_size) {
        set_status(jam_cannot_create_header);
        return false;
    }
    auto fail = [&](int32_t code) {
        release();
        set_status(code);
        return false;
    };
    jhr_ = std::make_unique<BaseFile>(jhr, BaseFile::create);
    if (jhr_->status() != 0) return fail(jam_cannot_create_header);
    jdx_ = std::make_unique<BaseFile>(base_extension_file(base_, "jdx"), BaseFile::create);
    if (jdx_->status() != 0) return fail(jam_cannot_create_index);
    jdt_ = std::make_unique<BaseFile>(base_extension_file(base_, "jdt"), BaseFile::create);
    if (jdt_->status() != 0) return fail(jam_cannot_create_text);
    jlr_ = std::make_unique<BaseFile>(base_extension_file(base_, "jlr"), BaseFile::create);
    if (jlr_->status() != 0) return fail(jam_lastread);
    // The header starts from zeros, so the message count and the change counter are 0. The first
    // message will be number 1.
    base_header_ = {};
    std::memcpy(base_header_.signature, signature, 4);
    base_header_.date_created.set(jam_time(timestamp_now()));
    base_header_.password_crc.set(0xFFFFFFFF);
    base_header_.base_msg_num.set(1);
    jhr_->set_pos(0);
    if (!jhr_->write(&base_header_, base_header_size)) return fail(jam_cannot_create_header);
    set_opened(true);
    return true;
}

// The last-read file is not asked for, since open() does without it too.
bool JamBase::base_exists(const std::string& path) {
    const std::string base = base_path_with_dot(path);
    return is_plain_file(base_extension_file(base, "jhr")) && is_plain_file(base_extension_file(base, "jdx")) &&
           is_plain_file(base_extension_file(base, "jdt"));
}

bool JamBase::close() {
    // Posts and kills write the base header as they go; a base that was only
    // read is left as it was.
    close_message();
    release();
    return true;
}

bool JamBase::write_base_header() {
    jhr_->reset_status();
    jhr_->set_pos(0);
    return jhr_->write(&base_header_, base_header_size);
}

// A partial record at the end of the file is not counted, because the division rounds down.
// Deleted messages are counted, as they keep their records.
uint64_t JamBase::index_records() const { return jdx_ ? jdx_->size() / index_record_size : 0; }

int32_t JamBase::highest() {
    return static_cast<int32_t>(std::min<int64_t>(base_number() + static_cast<int64_t>(index_records()), INT32_MAX));
}

// Taken from the header's counter and not from the index, whose record count also includes the
// slots of deleted messages.
int32_t JamBase::count() { return static_cast<int32_t>(std::min<uint32_t>(base_header_.active_msgs.get(), INT32_MAX)); }

// --- the index -----------------------------------------------------------------

bool JamBase::read_index(int64_t position, IndexRecord& record) {
    // Positions count from 0 while message numbers start at base_number(), so callers subtract it
    // first. A number below the base gives a negative position and is turned away here, before the
    // cast to unsigned.
    if (!jdx_ || position < 0 || static_cast<uint64_t>(position) >= index_records()) return false;
    uint8_t bytes[index_record_size];
    jdx_->reset_status();
    jdx_->set_pos(static_cast<uint64_t>(position) * index_record_size);
    if (jdx_->read(bytes, index_record_size) != index_record_size) {
        // The failed read's status is cleared so that it does not stay on the file for the next
        // user; the caller learns of it from the false result.
        jdx_->reset_status();
        return false;
    }
    ByteReader in(bytes, index_record_size);
    return in.u32(record.to_crc) && in.u32(record.offset);
}

// There is no upper limit on the position: a new message's position equals index_records(), and
// writing there makes the index one record longer.
bool JamBase::write_index(int64_t position, const IndexRecord& record) {
    uint8_t bytes[index_record_size];
    ByteWriter out(bytes, index_record_size);
    if (position < 0 || !out.u32(record.to_crc) || !out.u32(record.offset)) return false;
    jdx_->reset_status();
    jdx_->set_pos(static_cast<uint64_t>(position) * index_record_size);
    return jdx_->write(bytes, index_record_size);
}

bool JamBase::load_message_header(uint32_t offset, JamMessageHeader& header) {
    // The sum is made in 64 bits. In 32 bits, an offset near the top of the range would wrap round
    // to a small number and pass the size test.
    if (!jhr_ || offset == deleted || offset < base_header_size || uint64_t{offset} + message_header_size > jhr_->size()) {
        return false;
    }
    jhr_->reset_status();
    jhr_->set_pos(offset);
    return jhr_->read(&header, message_header_size) == message_header_size &&
           std::memcmp(header.signature, signature, 4) == 0;
}

bool JamBase::exists(int32_t number) {
    // A deleted message keeps its index record: either the record is blanked
    // or only its header carries the deleted bit. A header that cannot be
    // read is a damaged message, which reading reports as such.
    IndexRecord record;
    // False covers three cases: a number outside the index, a record that could not be read and a
    // blanked record. The header is read after that, since it costs a second file access.
    if (!read_index(int64_t{number} - base_number(), record) || record.offset == deleted) return false;
    JamMessageHeader header;
    return !load_message_header(record.offset, header) || (header.attribute.get() & deleted_bit) == 0;
}

void JamBase::seek_next() {
    // Numbers below BaseMsgNum never exist: start the walk there.
    const int64_t first = base_number();
    if (first > INT32_MAX) {
        set_current(0);
        return;
    }
    // With a base number of 100 and the position at 0, the position becomes 99, so the walk starts
    // at 100 without trying 1 to 99.
    if (current() < first - 1) set_current(static_cast<int32_t>(first - 1));
    MessageBase::seek_next();
}

// --- messages --------------------------------------------------------------------

bool JamBase::read_header_area(std::vector<uint8_t>& area) {
    jhr_->reset_status();
    jdt_->reset_status();
    IndexRecord record;
    if (!read_index(int64_t{current()} - base_number(), record)) {
        set_status(jam_io);
        return false;
    }
    const uint64_t jhr_size = jhr_->size();
    if (record.offset == deleted || record.offset < base_header_size || record.offset >= jhr_size) {
        set_status(jam_bad_header_offset);
        return false;
    }
    // The fixed header and as much of the subfield area as the file holds.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(message_header_size + max_subfields, jhr_size - record.offset));
    std::vector<uint8_t> bytes(want);
    jhr_->set_pos(record.offset);
    if (want < message_header_size || jhr_->read(bytes.data(), want) != want) {
        set_status(jam_io);
        return false;
    }
    ByteReader in(bytes.data(), bytes.size());
    JamMessageHeader header;
    in.bytes(&header, message_header_size);
    if (std::memcmp(header.signature, signature, 4) != 0) {
        set_status(jam_bad_header_offset);
        return false;
    }
    header_ = header;
    header_offset_ = record.offset;
    // An offset equal to the file's size is valid: that is what write_message stores when a
    // message with no body is appended.
    if (header_.txt_offset.get() > jdt_->size()) {
        set_status(jam_bad_text_offset);
        return false;
    }
    // A stored length larger than what was read is cut down, so a damaged length cannot lead past
    // the buffer.
    const size_t length = std::min<size_t>(header_.subfield_len.get(), in.remaining());
    area.assign(in.here(), in.here() + length);
    return true;
}

// Needs header_ to be loaded already, because the attach and request flags decide what the subject
// is. When a name, address or subject occurs more than once, the last one wins.
void JamBase::read_subfields(const std::vector<uint8_t>& area) {
    from_name_.clear();
    to_name_.clear();
    subject_.clear();
    from_address_ = {};
    to_address_ = {};
    subfields_.clear();
    // Each subfield is checked against what is left of the area.
    ByteReader in(area.data(), area.size());
    uint16_t lo_id = 0;
    uint16_t hi_id = 0;
    uint32_t length = 0;
    // The loop ends at the first subfield whose stated length does not fit in what remains; those
    // read before it are kept.
    while (in.u16(lo_id) && in.u16(hi_id) && in.u32(length) && length <= in.remaining()) {
        Subfield field{lo_id, {}};
        // At most 255 bytes of a subfield are kept, and the next line steps over the rest. For a
        // length of 300, 255 are read and 45 skipped, so the next subfield is still found at its
        // right place.
        in.raw(field.data, std::min<size_t>(length, 255));
        in.seek(in.position() + length - field.data.size());
        switch (lo_id) {
            case sf_from_address: from_address_ = parse_base_address(field.data); break;
            case sf_to_address: to_address_ = parse_base_address(field.data); break;
            case sf_from_name: from_name_ = field.data; break;
            case sf_to_name: to_name_ = field.data; break;
            case sf_subject: subject_ = field.data; break;
            case sf_attached_file:
                // With the flag set, the file name stands in for the subject. write_message puts
                // the subject subfield first and the file name after it, so the file name is the
                // one that stays.
                if (get_attribute(attr_attach)) subject_ = field.data;
                break;
            case sf_requested_file:
                if (get_attribute(attr_file_request)) subject_ = field.data;
                break;
            default: break;
        }
        subfields_.push_back(std::move(field));
    }
}

// Rebuilds the message as lines: kludges that belong before the body, then the body, then Via,
// SEEN-BY and PATH. The last three are gathered in separate passes so that they come out in this
// order, however they were stored. Without the text, just the leading kludges are written.
bool JamBase::build_text(bool with_text) {
    set_text_buffer(new_text_buffer());
    for (const auto& field : subfields_) {
        switch (field.lo_id) {
            case sf_msgid: write_line("\x01MSGID: " + field.data); break;
            case sf_reply: write_line("\x01REPLY: " + field.data); break;
            case sf_pid: write_line("\x01PID: " + field.data); break;
            case sf_kludge: write_line("\x01" + field.data); break;
            // Other programs write and read the flags without a colon.
            case sf_flags: write_line("\x01" "FLAGS " + field.data); break;
            // Other writers keep the time zone here; it is a kludge like the rest.
            case sf_tzutc: write_line("\x01TZUTC: " + field.data); break;
            default: break;
        }
    }
    if (with_text) {
        const uint32_t text_offset = header_.txt_offset.get();
        // The length is cut to what the file holds: offset 900 and length 200 in a file of 1000
        // bytes give 100. The subtraction cannot go below zero, because read_header_area has
        // refused offsets past the end.
        const uint64_t text_length = std::min<uint64_t>(header_.txt_len.get(), jdt_->size() - text_offset);
        TextStream& text = *get_text_buffer();
        if (text_length > 0) {
            jdt_->set_pos(text_offset);
            if (!text.copy_from(*jdt_, text_length)) {
                // A partly copied text is dropped, so no message appears to be open after the
                // failure.
                close_message();
                set_status(jam_io);
                return false;
            }
            // Lines that follow must not join the text's last line.
            uint8_t last = 0;
            text.set_pos(text.size() - 1);
            text.read(&last, 1);
            if (last != '\r' && last != '\n') write_bytes("\r", 1);
        }
        for (const auto& field : subfields_) {
            if (field.lo_id == sf_trace) write_line("\x01Via " + field.data);
        }
        for (const auto& field : subfields_) {
            if (field.lo_id == sf_seen_by) write_line("SEEN-BY: " + field.data);
        }
        for (const auto& field : subfields_) {
            if (field.lo_id == sf_path) write_line("\x01PATH: " + field.data);
        }
    }
    if (from_address_.zone != 0) set_from_address(from_address_, false);
    if (to_address_.zone != 0) set_to_address(to_address_);
    set_text_pos(0);
    return true;
}

// The order matters: the header gives the flags that read_subfields looks at, and the subfields
// give the lines that build_text writes. A failure in the header step leaves no text buffer, so
// write_message then refuses to run.
bool JamBase::read_message(bool with_text) {
    close_message();
    if (!jhr_ || !jdx_ || !jdt_) return false;
    std::vector<uint8_t> area;
    if (!read_header_area(area)) return false;
    read_subfields(area);
    return build_text(with_text);
}

bool JamBase::open_message() { return read_message(true); }
bool JamBase::open_message_header() { return read_message(false); }

bool JamBase::close_message() {
    if (!get_text_buffer()) return false;
    set_text_buffer(nullptr);
    return true;
}

// Prepares a message in memory and touches no file. The number is taken from the index length, so
// it is not reserved on disk until write_message adds the record.
bool JamBase::create_message() {
    if (!is_opened()) return false;
    // The next index record is the new message's; its number follows from
    // the record's position, whatever ActiveMsgs says.
    const int64_t number = base_number() + static_cast<int64_t>(index_records());
    if (number > INT32_MAX) {
        set_status(jam_io);
        return false;
    }
    new_message_ = true;
    set_current(static_cast<int32_t>(number));
    header_ = {};
    from_name_.clear();
    to_name_.clear();
    subject_.clear();
    from_address_ = {};
    to_address_ = {};
    subfields_.clear();
    // Offset 0 marks a message with no place in the header file yet. write_header refuses it, as
    // writing there would overwrite the base header.
    header_offset_ = 0;
    std::memcpy(header_.signature, signature, 4);
    header_.revision.set(1);
    // All ones stands for "no CRC yet"; add_subfield tests for this value to tell the first MSGID
    // or REPLY from later ones.
    header_.msgid_crc.set(0xFFFFFFFF);
    header_.reply_crc.set(0xFFFFFFFF);
    header_.password_crc.set(0xFFFFFFFF);
    header_.msg_num.set(static_cast<uint32_t>(number));
    set_text_buffer(new_text_buffer());
    const BaseTimestamp now = timestamp_now();
    set_written_date(now);
    set_arrived_date(now);
    return true;
}

void JamBase::add_subfield(std::vector<uint8_t>& area, uint16_t lo_id, std::string_view data) {
    // A subfield that would pass the limit is left out.
    if (area.size() + 8 + data.size() > max_subfields) return;
    uint8_t head[8];
    ByteWriter out(head, sizeof head);
    out.u16(lo_id);
    out.u16(0);
    out.u32(static_cast<uint32_t>(data.size()));
    area.insert(area.end(), head, head + sizeof head);
    area.insert(area.end(), data.begin(), data.end());
    subfields_.push_back({lo_id, std::string(data)});
    // The CRCs are those of the first MSGID and REPLY, which readers take.
    if (lo_id == sf_msgid && header_.msgid_crc.get() == 0xFFFFFFFF) header_.msgid_crc.set(jam_crc(data));
    if (lo_id == sf_reply && header_.reply_crc.get() == 0xFFFFFFFF) header_.reply_crc.set(jam_crc(data));
}

// Returns the body and adds the kludges to `area`, setting the MSGID and REPLY sums on the way.
// The sums are reset first because a message that was opened and is now rewritten still carries
// its old ones.
std::string JamBase::store_text(std::vector<uint8_t>& area) {
    header_.msgid_crc.set(0xFFFFFFFF);
    header_.reply_crc.set(0xFFFFFFFF);
    // Kludge lines become subfields; every other line goes into the body.
    std::string body;
    set_text_pos(0);
    while (!end_of_text()) {
        const std::string line = read_line_text();
        const std::string_view view(line);
        // These lines carry addresses, which are stored as address subfields instead.
        // write_message must therefore call get_addresses before this function, while the lines
        // can still be read from the text.
        if (view.starts_with("\x01INTL") || view.starts_with("\x01" "FMPT") || view.starts_with("\x01TOPT")) continue;
        const auto kind = std::find_if(std::begin(kludge_kinds), std::end(kludge_kinds),
                                       [&](const KludgeKind& k) { return view.starts_with(k.prefix); });
        if (kind != std::end(kludge_kinds)) {
            add_subfield(area, kind->lo_id, view.substr(std::strlen(kind->prefix)));
        } else if (!line.empty() && line[0] == soh) {
            // A kludge without its own id is kept whole except for its first byte: "\x01TZUTC:
            // 0200" is stored as "TZUTC: 0200", and build_text puts the byte back in front.
            add_subfield(area, sf_kludge, view.substr(1));
        } else {
            body += line;
            // Lines end in a bare carriage return in the file, whatever ended them before, and the
            // last line gets one as well.
            body += '\r';
        }
    }
    return body;
}

bool JamBase::write_message() {
    // A current number below the base would give a negative index position, so it is refused
    // before anything is written.
    if (!is_opened() || !get_text_buffer() || current() < base_number()) return false;
    jhr_->reset_status();
    jdx_->reset_status();
    jdt_->reset_status();
    BaseAddress from;
    BaseAddress to;
    get_addresses(from, to);
    // A message without a destination gets the sender's address as its destination below, so the
    // stored subfield is not an address of zeros.
    const bool no_recipient = to.zone == 0 && to.net == 0 && to.node == 0 && to.point == 0;
    std::vector<uint8_t> area;
    subfields_.clear();
    add_subfield(area, sf_from_name, from_name_);
    add_subfield(area, sf_from_address, full_address_text(from));
    add_subfield(area, sf_to_name, to_name_);
    add_subfield(area, sf_to_address, full_address_text(no_recipient ? from : to));
    if (!subject_.empty()) add_subfield(area, sf_subject, subject_);
    if (get_attribute(attr_attach)) add_subfield(area, sf_attached_file, subject_);
    if (get_attribute(attr_file_request)) add_subfield(area, sf_requested_file, subject_);
    const std::string body = store_text(area);

    // The three area-type bits are cleared and set again from the kind of this base, so a message
    // whose header came from elsewhere does not keep another type.
    uint32_t attribute = header_.attribute.get() & ~(0x00800000u | 0x01000000u | 0x02000000u);
    if (get_kind_flag(kind_echomail)) attribute |= 0x01000000u;
    if (get_kind_flag(kind_netmail)) attribute |= 0x02000000u;
    if (get_kind_flag(kind_local)) attribute |= 0x00800000u;
    header_.attribute.set(attribute);

    // New headers go to the end of the file, but not before the end of the base header, even if
    // the file is shorter than that.
    const uint64_t header_at = std::max<uint64_t>(jhr_->size(), base_header_size);
    const uint64_t text_at = jdt_->size();
    // Offsets are stored in 32 bits. The test comes before the old header is marked and before any
    // write, so a base that is full stays unchanged on disk.
    if (header_at + message_header_size + area.size() > UINT32_MAX || text_at + body.size() > UINT32_MAX) {
        set_status(jam_io);
        return false;
    }
    // A rewritten message gets a new header at the end; the old one is
    // marked deleted so that no program rebuilding the index revives it.
    if (!new_message_) mark_deleted(header_offset_, false);
    bool ok = true;
    header_offset_ = static_cast<uint32_t>(header_at);
    header_.subfield_len.set(static_cast<uint32_t>(area.size()));
    header_.txt_offset.set(static_cast<uint32_t>(text_at));
    header_.txt_len.set(static_cast<uint32_t>(body.size()));

    // Text and header first, then the index record and the counters that
    // make them visible.
    std::vector<uint8_t> out(message_header_size);
    std::memcpy(out.data(), &header_, message_header_size);
    out.insert(out.end(), area.begin(), area.end());
    jhr_->set_pos(header_at);
    // The write stands to the left of && so that it runs even after an earlier failure; the other
    // way round, a failed step would skip those that follow.
    ok = jhr_->write(out.data(), out.size()) && ok;
    jdt_->set_pos(text_at);
    if (!body.empty()) ok = jdt_->write(body.data(), body.size()) && ok;
    ok = write_index(int64_t{current()} - base_number(), {jam_crc(to_name_), header_offset_}) && ok;
    // A rewritten message was counted when it was first posted: with 10 messages, a rewrite leaves
    // 10 and a new post makes 11. The change counter goes up in both cases.
    if (new_message_) base_header_.active_msgs.set(base_header_.active_msgs.get() + 1);
    base_header_.mod_counter.set(base_header_.mod_counter.get() + 1);
    ok = write_base_header() && ok;
    new_message_ = false;
    if (!ok) set_status(jam_io);
    return ok;
}

// Rewrites the fixed header in place, for changes to flags and dates. Names, subject and addresses
// live in subfields, so changes to those need write_message.
bool JamBase::write_header() {
    if (!jhr_ || header_offset_ < base_header_size) {
        set_status(jam_io);
        return false;
    }
    jhr_->reset_status();
    jhr_->set_pos(header_offset_);
    return jhr_->write(&header_, message_header_size);
}

// Works on its own copy read from the file and leaves header_ alone. In write_message that keeps
// the deleted bit of the old header out of the new one about to be written. `drop_text` is for a
// kill; a rewrite leaves the old text length as it was.
bool JamBase::mark_deleted(uint32_t offset, bool drop_text) {
    JamMessageHeader header;
    if (!load_message_header(offset, header)) return false;
    header.attribute.set(header.attribute.get() | deleted_bit);
    if (drop_text) header.txt_len.set(0);
    jhr_->reset_status();
    jhr_->set_pos(offset);
    return jhr_->write(&header, message_header_size);
}

bool JamBase::kill_message() {
    if (!is_opened()) return false;
    set_text_buffer(nullptr);
    if (new_message_) {
        // Never written: nothing on disk to delete.
        new_message_ = false;
        return true;
    }
    // The message keeps its index slot and number: its header gets the
    // deleted bit (and no text), its record the empty values, and the
    // counters go down and up as the format has it.
    const int64_t position = int64_t{current()} - base_number();
    IndexRecord record;
    // A slot that is already blank fails here, because its offset is refused when the header is
    // loaded, so killing it again does not lower the count a second time.
    if (!read_index(position, record) || !mark_deleted(record.offset, true)) {
        set_status(jam_bad_header_offset);
        return false;
    }
    bool ok = write_index(position, {deleted, deleted});
    // The count is unsigned, so taking 1 from 0 would turn it into a huge number.
    if (base_header_.active_msgs.get() > 0) base_header_.active_msgs.set(base_header_.active_msgs.get() - 1);
    base_header_.mod_counter.set(base_header_.mod_counter.get() + 1);
    ok = write_base_header() && ok;
    if (!ok) set_status(jam_io);
    return ok;
}

// --- header fields -----------------------------------------------------------------

void JamBase::get_addresses(BaseAddress& from, BaseAddress& to) {
    // The stored addresses go in first, as the kludge scan works on the values it is given.
    from = from_address_;
    to = to_address_;
    scan_address_kludges(&from, &to);
}

// Turns a library flag into the bit used in JAM headers; 0 means that the format has no such bit.
// get_attribute then answers false and set_attribute changes nothing.
uint32_t JamBase::attribute_bit(uint32_t flag) {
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
        // The three area-type bits have no library flag of their own and are passed through under
        // their JAM values.
        case 0x00800000: case 0x01000000: case 0x02000000: return flag;
        default: return 0;
    }
}

bool JamBase::get_attribute(uint32_t flag) {
    const uint32_t bit = attribute_bit(flag);
    return bit != 0 && (header_.attribute.get() & bit) != 0;
}

// Changes the header in memory; it reaches the file with write_header or write_message.
void JamBase::set_attribute(uint32_t flag, bool on) {
    const uint32_t bit = attribute_bit(flag);
    if (bit == 0) return;
    const uint32_t attribute = header_.attribute.get();
    header_.attribute.set(on ? attribute | bit : attribute & ~bit);
}

BaseTimestamp JamBase::get_written_date() { return jam_timestamp(header_.date_written.get()); }
BaseTimestamp JamBase::get_arrived_date() { return jam_timestamp(header_.date_processed.get()); }
void JamBase::set_written_date(const BaseTimestamp& ts) { header_.date_written.set(jam_time(ts)); }
void JamBase::set_arrived_date(const BaseTimestamp& ts) { header_.date_processed.set(jam_time(ts)); }

// --- last-read records -------------------------------------------------------------

namespace {

// Four 32-bit values of 4 bytes each, in the order in which the two functions below read and write
// them.
constexpr size_t lastread_size = 16;

struct LastRead {
    uint32_t user_crc = 0, user_id = 0, last_read = 0, high_read = 0;
};

bool decode_lastread(const uint8_t* bytes, LastRead& r) {
    ByteReader in(bytes, lastread_size);
    return in.u32(r.user_crc) && in.u32(r.user_id) && in.u32(r.last_read) && in.u32(r.high_read);
}

bool encode_lastread(uint8_t* bytes, const LastRead& r) {
    ByteWriter out(bytes, lastread_size);
    return out.u32(r.user_crc) && out.u32(r.user_id) && out.u32(r.last_read) && out.u32(r.high_read);
}

// The position of the first record of `user` (or the end) and that record.
uint64_t find_lastread(BaseFile& file, uint32_t user, LastRead& found, bool& have) {
    file.reset_status();
    const uint64_t records = file.size() / lastread_size;
    uint8_t bytes[lastread_size];
    have = false;
    for (uint64_t i = 0; i < records; ++i) {
        file.set_pos(i * lastread_size);
        // A short read ends the search as if the user had no record. `found` may then hold another
        // user's record, so callers must look at `have` before they use it.
        if (file.read(bytes, lastread_size) != lastread_size || !decode_lastread(bytes, found)) break;
        if (found.user_id == user) {
            have = true;
            return i * lastread_size;
        }
    }
    file.reset_status();
    // Bytes after the last whole record are not counted: a file of 40 bytes has 2 records, and a
    // new one goes to offset 32.
    return records * lastread_size;
}

}  // namespace

// The file is opened at its first use and then kept until release(). Without `make`, a missing
// file gives null, so asking for a last-read number does not create one.
BaseFile* JamBase::lastread_file(bool make) {
    if (jlr_ || base_.empty()) return jlr_.get();
    const std::string path = base_extension_file(base_, "jlr");
    if (!is_plain_file(path) && !make) return nullptr;
    auto file = std::make_unique<BaseFile>(path, BaseFile::read_write);
    if (file->status() != 0 && make) file = std::make_unique<BaseFile>(path, BaseFile::create);
    if (file->status() == 0) jlr_ = std::move(file);
    return jlr_.get();
}

uint32_t JamBase::get_last_read(uint32_t user) {
    BaseFile* file = lastread_file(false);
    if (!file) return 0;
    LastRead record;
    bool have = false;
    find_lastread(*file, user, record, have);
    // A user without a record gets 0, the same answer as when there is no last-read file.
    return have ? record.last_read : 0;
}

void JamBase::set_last_read(uint32_t user, uint32_t number) {
    BaseFile* file = lastread_file(true);
    if (!file) {
        set_status(jam_lastread);
        return;
    }
    LastRead record;
    bool have = false;
    const uint64_t at = find_lastread(*file, user, record, have);
    // A user seen for the first time gets a fresh record; `at` is then the end of the whole
    // records, so writing it makes the file longer. Otherwise the user's record is overwritten in
    // place.
    if (!have) record = {user, user, 0, 0};
    record.last_read = number;
    record.high_read = number;
    uint8_t bytes[lastread_size];
    encode_lastread(bytes, record);
    file->reset_status();
    file->set_pos(at);
    file->write(bytes, lastread_size);
}

}  // namespace tessera
