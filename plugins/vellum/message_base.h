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
    virtual bool Open(const std::string& path) = 0;
    // As Open, but makes the base (and missing parent directories) first.
    virtual bool Create(const std::string& path) = 0;
    virtual bool BaseExists(const std::string& path) = 0;
    virtual bool Close() = 0;
    // A message with this number exists.
    virtual bool Exists(int32_t number) = 0;
    virtual int32_t Highest() = 0;
    virtual int32_t Count() = 0;

    // --- positioning --------------------------------------------------------
    int32_t Current() const { return current_; }
    // Makes the first existing message at or after `number` current (0: none).
    virtual void Seek(int32_t number);
    virtual void SeekNext();
    virtual void SeekPrev();
    bool SeekFound() const { return current_ != 0; }
    // Where the current message is (its number, or an index position).
    virtual int32_t CurrentPos() = 0;
    virtual void SeekPos(int32_t position) = 0;

    // --- messages -----------------------------------------------------------
    // Reads the current message, header and whole text; text position 0.
    virtual bool OpenMessage() = 0;
    // Reads the header and only the leading kludge lines.
    virtual bool OpenMessageHeader() = 0;
    virtual bool CloseMessage() = 0;
    // Adds a new message, makes it current, dated now, with an empty text.
    virtual bool CreateMessage() = 0;
    // Deletes the current message.
    virtual bool KillMessage() = 0;
    // Stores header and text / the header only.
    virtual bool WriteMessage() = 0;
    virtual bool WriteHeader() = 0;

    // --- header fields ------------------------------------------------------
    virtual std::string GetFrom() = 0;
    virtual std::string GetTo() = 0;
    virtual std::string GetSubject() = 0;
    virtual void SetFrom(const std::string& name) = 0;
    virtual void SetTo(const std::string& name) = 0;
    virtual void SetSubject(const std::string& subject) = 0;
    // Addresses from the kludges of the text (later lines override earlier
    // ones); kinds add their header fields first.
    virtual BaseAddress GetFromAddress();
    virtual BaseAddress GetToAddress();
    virtual void GetAddresses(BaseAddress& from, BaseAddress& to);
    // Writes the MSGID kludge (a new serial when `new_id`, else the serial of
    // the MSGID already there) and, for netmail, INTL and FMPT.
    virtual void SetFromAddress(const BaseAddress& address, bool new_id);
    // For netmail, writes INTL and TOPT.
    virtual void SetToAddress(const BaseAddress& address);
    virtual void SetAddresses(const BaseAddress& from, const BaseAddress& to, bool new_id);
    virtual bool GetAttribute(uint32_t flag) = 0;
    virtual void SetAttribute(uint32_t flag, bool on) = 0;
    virtual BaseTimestamp GetWrittenDate() = 0;
    virtual BaseTimestamp GetArrivedDate() = 0;
    virtual void SetWrittenDate(const BaseTimestamp& ts) = 0;
    virtual void SetArrivedDate(const BaseTimestamp& ts) = 0;
    virtual uint32_t GetLastRead(uint32_t user) = 0;
    virtual void SetLastRead(uint32_t user, uint32_t number) = 0;

    // --- the text -----------------------------------------------------------
    // One line from the position: ends at CR or 0 (a CR LF pair is one end),
    // read through a 1024-byte window; keeps at most capacity-1 characters
    // and still moves past the whole line.
    std::string ReadLine(size_t capacity);
    std::string ReadLineText() { return ReadLine(256); }
    // Writes the line and one CR at the position.
    void WriteLine(std::string_view line);
    // The same for a text of at most 255 characters (longer ones are cut).
    void WriteLineText(std::string_view line);
    bool EndOfText() const;
    void SetTextPos(uint64_t position);
    uint64_t TextPos() const;
    uint64_t TextSize() const;
    void TruncateText();
    size_t ReadBytes(void* buffer, size_t count);
    void WriteBytes(const void* buffer, size_t count);

    // --- kludges ------------------------------------------------------------
    // Finds the first line starting with `name` (case-sensitive); remembers
    // where it starts and ends. The line is cut to capacity-1 characters.
    bool FindKludgeLine(std::string_view name, std::string& line, size_t capacity);
    bool FindKludge(std::string_view name, std::string& line) { return FindKludgeLine(name, line, 255); }
    // Rewrites the first line starting with `name` in place, or adds
    // `new_line` after the leading kludges. Position ends at the text's end.
    void ReplaceKludge(std::string_view name, std::string_view new_line);
    // Removes the first line starting with `name`, when there is one.
    void DeleteKludge(std::string_view name);
    // Inserts a line after the leading kludge block.
    void AddKludge(std::string_view line);
    // Start of the first non-kludge line after a kludge line; else the size.
    uint64_t KludgeEnd();
    // Writes " * Origin: <origin> (<address>)", at most 79 characters.
    void AddOriginLine(std::string_view origin, const BaseAddress& address);
    // Address parts of one kludge line, for the sender and the recipient.
    static void ParseFromKludge(std::string_view line, BaseAddress& address);
    static void ParseToKludge(std::string_view line, BaseAddress& address);

    // --- state --------------------------------------------------------------
    TextStream* GetTextBuffer() const { return text_.get(); }
    void SetTextBuffer(std::unique_ptr<TextStream> text) { text_ = std::move(text); }
    void SetKindFlag(uint32_t mask, bool on);
    bool GetKindFlag(uint32_t mask) const { return (kind_flags_ & mask) == mask; }
    // 0 netmail, 1 echomail, 2 local: the kind flags become exactly that bit.
    void SetKind(int kind);
    void SetStatus(int32_t code) { status_ = code; }
    int32_t Status() const { return status_; }
    void SetOpened(bool on) { opened_ = on; }
    bool IsOpened() const { return opened_; }
    void SetCurrent(int32_t number) { current_ = number; }
    void SetPath(const std::string& path) { path_ = path; }
    const std::string& Path() const { return path_; }

protected:
    // The highest number SeekNext tries; kinds that cannot hold every number
    // up to Highest() lower it so a huge number on disk costs no long walk.
    virtual int32_t SeekLimit() { return Highest(); }
    // Scans the text for address kludges into whichever of the two is given.
    void ScanAddressKludges(BaseAddress* from, BaseAddress* to);
    // Moves the bytes from `from` to the end aside, writes `line` (if any)
    // at `at`, puts the bytes back and cuts the text there.
    void SpliceLine(uint64_t at, uint64_t from, const std::string_view* line);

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

// One line of `text` from its position, as MessageBase::ReadLine reads it.
std::string read_text_line(TextStream& text, size_t capacity);

// The n-th word (from 1) of `text` split at any of `delimiters`; runs of
// delimiters count as one. Empty when there are fewer words.
std::string_view nth_word(std::string_view text, size_t n, std::string_view delimiters);
// A non-negative decimal number made only of digits (blanks around it
// allowed); false for anything else or a value above 2^31-1.
bool read_decimal(std::string_view text, int32_t& value);

}  // namespace tessera
