// MessageBase: the one class family of the message base plug-in. Each storage
// kind (Fido *.MSG, text files, Squish, JAM) is a subclass; this class holds
// what does not depend on the storage: positioning over message numbers, the
// text of the open message with line reading and writing, kludge search,
// replace, delete and insert, the address kludges MSGID, INTL, FMPT and TOPT
// kept in step with the header, and origin lines.
//
// Kinds that keep kludges outside the text (Squish control information, JAM
// subfields) turn them into leading SOH lines when a message is opened and
// back when it is written, so every message looks the same here.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "plugins/vellum/text_buffer.h"

namespace tessera {

struct BaseAddress {
    uint16_t zone = 0;
    uint16_t net = 0;
    uint16_t node = 0;
    uint16_t point = 0;
};
// zone:net/node, then ".point" when the point is not 0.
std::string base_address_text(const BaseAddress& a);
// zone:net/node without the point.
std::string base_address_text_3d(const BaseAddress& a);

struct BaseTimestamp {
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t hundredths = 0;
    uint16_t day = 0;
    uint16_t month = 0;
    uint16_t year = 0;  // four digits
};
// The local date and time now, hundredths included.
BaseTimestamp timestamp_now();

// Packed DOS date and time: date in the low 16 bits (day 0-4, month 5-8,
// year-1980 9-15), time in the high 16 bits (seconds/2 0-4, minutes 5-10,
// hours 11-15). Unpacking gives even seconds and hundredths 0.
uint32_t pack_dos_date(const BaseTimestamp& ts);
BaseTimestamp unpack_dos_date(uint32_t packed);

// A fresh MSGID serial number: eight lower-case hex digits, never the same
// twice in a row within this process.
std::string new_msgid_serial();
// The serial value for a given moment (the clock part of new_msgid_serial).
uint32_t msgid_serial_value(const BaseTimestamp& ts);

// The library's attribute flags; each kind maps them to its own word.
enum AttributeFlag : uint32_t {
    attr_private = 0x0001,      // PVT
    attr_crash = 0x0002,        // CRA
    attr_received = 0x0004,     // RCV
    attr_sent = 0x0008,         // SNT
    attr_attach = 0x0010,       // ATT
    attr_transit = 0x0020,      // TRS
    attr_orphan = 0x0040,       // ORP
    attr_kill_sent = 0x0080,    // K/S
    attr_local = 0x0100,        // LOC
    attr_hold = 0x0200,         // HLD
    attr_file_request = 0x0400, // FRQ
    attr_receipt_req = 0x0800,  // RRQ
    attr_receipt = 0x1000,      // RRC
    attr_audit_req = 0x2000,    // ARQ
    attr_update_req = 0x4000,   // URQ
    attr_scanned = 0x8000,      // SCN, Squish only
    attr_deleted = 0x80000000,  // DEL, read from JAM only
};

// Kind flags of a base (BaseKind).
enum BaseKindFlag : uint32_t { kind_netmail = 1, kind_echomail = 2, kind_local = 4 };

constexpr char soh = '\x01';

class MessageBase {
public:
    MessageBase() = default;
    MessageBase(const MessageBase&) = delete;
    MessageBase& operator=(const MessageBase&) = delete;
    virtual ~MessageBase() = default;

    // --- the base -----------------------------------------------------------
    virtual bool open(const std::string& path) = 0;
    // As open, but makes the base (and missing parent directories) first.
    virtual bool create(const std::string& path) = 0;
    virtual bool base_exists(const std::string& path) = 0;
    virtual bool close() = 0;
    // A message with this number exists.
    virtual bool exists(int32_t number) = 0;
    virtual int32_t highest() = 0;
    virtual int32_t count() = 0;

    // --- positioning --------------------------------------------------------
    int32_t current() const { return current_; }
    // Makes the first existing message at or after `number` current (0: none).
    virtual void seek(int32_t number);
    virtual void seek_next();
    virtual void seek_prev();
    bool seek_found() const { return current_ != 0; }
    // Where the current message is (its number, or an index position).
    virtual int32_t current_pos() = 0;
    virtual void seek_pos(int32_t position) = 0;

    // --- messages -----------------------------------------------------------
    // Reads the current message, header and whole text; text position 0.
    virtual bool open_message() = 0;
    // Reads the header and only the leading kludge lines.
    virtual bool open_message_header() = 0;
    virtual bool close_message() = 0;
    // Adds a new message, makes it current, dated now, with an empty text.
    virtual bool create_message() = 0;
    // Deletes the current message.
    virtual bool kill_message() = 0;
    // Stores header and text / the header only.
    virtual bool write_message() = 0;
    virtual bool write_header() = 0;

    // --- header fields ------------------------------------------------------
    virtual std::string get_from() = 0;
    virtual std::string get_to() = 0;
    virtual std::string get_subject() = 0;
    virtual void set_from(const std::string& name) = 0;
    virtual void set_to(const std::string& name) = 0;
    virtual void set_subject(const std::string& subject) = 0;
    // Addresses from the kludges of the text (later lines override earlier
    // ones); kinds add their header fields first in get_addresses, which the
    // other two call.
    BaseAddress get_from_address();
    BaseAddress get_to_address();
    virtual void get_addresses(BaseAddress& from, BaseAddress& to);
    // Writes the MSGID kludge (a new serial when `new_id`, else the serial of
    // the MSGID already there) and, for netmail, INTL and FMPT.
    virtual void set_from_address(const BaseAddress& address, bool new_id);
    // For netmail, writes INTL and TOPT.
    virtual void set_to_address(const BaseAddress& address);
    virtual void set_addresses(const BaseAddress& from, const BaseAddress& to, bool new_id);
    virtual bool get_attribute(uint32_t flag) = 0;
    virtual void set_attribute(uint32_t flag, bool on) = 0;
    virtual BaseTimestamp get_written_date() = 0;
    virtual BaseTimestamp get_arrived_date() = 0;
    virtual void set_written_date(const BaseTimestamp& ts) = 0;
    virtual void set_arrived_date(const BaseTimestamp& ts) = 0;
    virtual uint32_t get_last_read(uint32_t user) = 0;
    virtual void set_last_read(uint32_t user, uint32_t number) = 0;

    // --- the text -----------------------------------------------------------
    // One line from the position: ends at CR or 0 (a CR LF pair is one end),
    // read through a 1024-byte window; keeps at most capacity-1 characters
    // and still moves past the whole line.
    std::string read_line(size_t capacity);
    std::string read_line_text() { return read_line(256); }
    // Writes the line and one CR at the position.
    void write_line(std::string_view line);
    // The same for a text of at most 255 characters (longer ones are cut).
    void write_line_text(std::string_view line);
    bool end_of_text() const;
    void set_text_pos(uint64_t position);
    uint64_t text_pos() const;
    uint64_t text_size() const;
    void truncate_text();
    size_t read_bytes(void* buffer, size_t count);
    void write_bytes(const void* buffer, size_t count);

    // --- kludges ------------------------------------------------------------
    // Finds the first line starting with `name` (case-sensitive); remembers
    // where it starts and ends. The line is cut to capacity-1 characters.
    bool find_kludge_line(std::string_view name, std::string& line, size_t capacity);
    bool find_kludge(std::string_view name, std::string& line) { return find_kludge_line(name, line, 255); }
    // Rewrites the first line starting with `name` in place, or adds
    // `new_line` after the leading kludges. Position ends at the text's end.
    void replace_kludge(std::string_view name, std::string_view new_line);
    // Removes the first line starting with `name`, when there is one.
    void delete_kludge(std::string_view name);
    // Inserts a line after the leading kludge block.
    void add_kludge(std::string_view line);
    // Start of the first non-kludge line after a kludge line; else the size.
    uint64_t kludge_end();
    // Writes " * Origin: <origin> (<address>)", at most 79 characters.
    void add_origin_line(std::string_view origin, const BaseAddress& address);
    // Address parts of one kludge line, for the sender and the recipient.
    static void parse_from_kludge(std::string_view line, BaseAddress& address);
    static void parse_to_kludge(std::string_view line, BaseAddress& address);

    // --- state --------------------------------------------------------------
    TextStream* get_text_buffer() const { return text_.get(); }
    void set_text_buffer(std::unique_ptr<TextStream> text) { text_ = std::move(text); }
    void set_kind_flag(uint32_t mask, bool on);
    bool get_kind_flag(uint32_t mask) const { return (kind_flags_ & mask) == mask; }
    // 0 netmail, 1 echomail, 2 local: the kind flags become exactly that bit.
    void set_kind(int kind);
    void set_status(int32_t code) { status_ = code; }
    int32_t status() const { return status_; }
    void set_opened(bool on) { opened_ = on; }
    bool is_opened() const { return opened_; }
    void set_current(int32_t number) { current_ = number; }
    void set_path(const std::string& path) { path_ = path; }
    const std::string& path() const { return path_; }

protected:
    // The highest number seek_next tries; kinds that cannot hold every number
    // up to highest() lower it so a huge number on disk costs no long walk.
    virtual int32_t seek_limit() { return highest(); }
    // Scans the text for address kludges into whichever of the two is given.
    void scan_address_kludges(BaseAddress* from, BaseAddress* to);
    // Moves the bytes from `from` to the end aside, writes `line` (if any)
    // at `at`, puts the bytes back and cuts the text there.
    void splice_line(uint64_t at, uint64_t from, const std::string_view* line);

    int64_t kludge_start_ = 0;
    int64_t kludge_end_ = 0;

private:
    int32_t status_ = 0;
    bool opened_ = false;
    uint32_t kind_flags_ = 0;
    int32_t current_ = 0;
    std::unique_ptr<TextStream> text_;
    std::string path_;
};

// A new base object for a storage letter (compared upper-cased); none when
// the letter is unknown, or when `for_reading` and the kind cannot be read.
std::unique_ptr<MessageBase> make_message_base(char storage_letter, bool for_reading);

}  // namespace tessera

namespace tessera {

// One line of `text` from its position, as MessageBase::read_line reads it.
std::string read_text_line(TextStream& text, size_t capacity);

// The n-th word (from 1) of `text` split at any of `delimiters`; runs of
// delimiters count as one. Empty when there are fewer words.
std::string_view nth_word(std::string_view text, size_t n, std::string_view delimiters);
// A non-negative decimal number made only of digits (blanks around it
// allowed); false for anything else or a value above 2^31-1.
bool read_decimal(std::string_view text, int32_t& value);

// The zero-terminated text fields of the *.MSG and Squish headers: the text
// up to the first zero (all `width` bytes when there is none), and a text
// cut to width-1 bytes with zero fill.
std::string fixed_text(const char* field, size_t width);
void set_fixed_text(char* field, size_t width, std::string_view text);
template <size_t width>
std::string fixed_text(const char (&field)[width]) {
    return fixed_text(field, width);
}
template <size_t width>
void set_fixed_text(char (&field)[width], std::string_view text) {
    set_fixed_text(field, width, text);
}

}  // namespace tessera
