// JamBase: the JAM message base. Four files share the base's path:
//   .jhr  a 1024-byte base header, then per message a 76-byte header and its
//         subfields (LoID, HiID, DatLen, data): addresses, names, subject and
//         the kludges, each in a subfield of its own.
//   .jdx  one 8-byte record per message: CRC of the recipient's name and the
//         offset of the message's header in the .jhr file.
//   .jdt  the message texts, lines ended by CR, without kludges.
//   .jlr  16-byte last-read records (user CRC, user id, last read, highest read).
// Message numbers are BaseMsgNum plus the position of the index record, so
// a deleted message keeps its record and its number: killing gives its
// header the deleted bit and its record the empty values (0xFFFFFFFF twice),
// and lowers ActiveMsgs, which counts the messages not deleted. Programs that
// delete while keeping numbers set only the header's bit, so a read checks
// both. Opening and reading never write; a post appends header, text and
// index record and updates the base header's counters.
//
// Reading turns the subfields into header fields and leading kludge lines
// (SEEN-BY, Via and PATH lines after the text); writing turns them back.
// Header offsets, text offsets and subfield lengths are checked against the
// files before use.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "plugins/vellum/base_file.h"
#include "plugins/vellum/message_base.h"

namespace tessera {

// Status codes of JAM bases.
enum JamStatus : int32_t {
    jam_no_header_file = 0x2000,
    jam_no_index_file = 0x2001,
    jam_no_text_file = 0x2002,
    jam_cannot_open_header = 0x2003,
    jam_cannot_open_index = 0x2004,
    jam_cannot_open_text = 0x2005,
    jam_io = 0x2006,
    jam_bad_header_offset = 0x2007,
    jam_bad_text_offset = 0x2008,
    jam_cannot_create_header = 0x200A,
    jam_cannot_create_index = 0x200B,
    jam_cannot_create_text = 0x200C,
    jam_no_lastread_file = 0x200D,
    jam_lastread = 0x200F,
};

// The JAM CRC of a text (recipient names, MSGID and REPLY): CRC-32 of the
// lower-cased text, initial value 0xFFFFFFFF, no final inversion.
uint32_t jam_crc(std::string_view text);
// Seconds since 1970-01-01 of a local date and time, and back (JAM dates).
uint32_t jam_time(const BaseTimestamp& ts);
BaseTimestamp jam_timestamp(uint32_t seconds);

// The base header at offset 0 of the .jhr file.
struct JamBaseHeader {
    uint8_t signature[4];
    le32 date_created;
    le32 mod_counter;
    le32 active_msgs;
    le32 password_crc;
    le32 base_msg_num;
    uint8_t reserved[1000];
};
static_assert(sizeof(JamBaseHeader) == 1024);

// The fixed part of a message header; the subfields follow it.
struct JamMessageHeader {
    uint8_t signature[4];
    le16 revision;
    le16 reserved;
    le32 subfield_len;
    le32 times_read;
    le32 msgid_crc;
    le32 reply_crc;
    le32 reply_to;
    le32 reply_1st;
    le32 reply_next;
    le32 date_written;
    le32 date_received;
    le32 date_processed;
    le32 msg_num;
    le32 attribute;
    le32 attribute2;
    le32 txt_offset;
    le32 txt_len;
    le32 password_crc;
    le32 cost;
};
static_assert(sizeof(JamMessageHeader) == 76);

class JamBase : public MessageBase {
public:
    static constexpr uint32_t base_header_size = sizeof(JamBaseHeader);
    static constexpr uint32_t message_header_size = sizeof(JamMessageHeader);
    static constexpr uint32_t index_record_size = 8;
    static constexpr uint32_t max_subfields = 12288;
    static constexpr uint32_t deleted = 0xFFFFFFFF;  // header offset of a deleted record
    static constexpr uint32_t deleted_bit = 0x80000000;  // in a header's Attribute
    // Subfield kinds (LoID).
    enum : uint16_t {
        sf_from_address = 0, sf_to_address = 1, sf_from_name = 2, sf_to_name = 3, sf_msgid = 4, sf_reply = 5,
        sf_subject = 6, sf_pid = 7, sf_trace = 8, sf_attached_file = 9, sf_requested_file = 11,
        sf_kludge = 2000, sf_seen_by = 2001, sf_path = 2002, sf_flags = 2003, sf_tzutc = 2004,
    };
    struct Subfield {
        uint16_t lo_id = 0;
        std::string data;
    };

    JamBase() = default;
    ~JamBase() override;

    bool open(const std::string& path) override;
    bool create(const std::string& path) override;
    bool base_exists(const std::string& path) override;
    bool close() override;
    bool exists(int32_t number) override;
    int32_t highest() override;
    int32_t count() override;
    void seek_next() override;
    int32_t current_pos() override { return current(); }
    void seek_pos(int32_t position) override { set_current(position); }

    bool open_message() override;
    bool open_message_header() override;
    bool close_message() override;
    bool create_message() override;
    bool kill_message() override;
    bool write_message() override;
    bool write_header() override;

    std::string get_from() override { return from_name_; }
    std::string get_to() override { return to_name_; }
    std::string get_subject() override { return subject_; }
    void set_from(const std::string& name) override { from_name_ = name.substr(0, 255); }
    void set_to(const std::string& name) override { to_name_ = name.substr(0, 255); }
    void set_subject(const std::string& subject) override { subject_ = subject.substr(0, 255); }
    // The address subfields first, then the kludges of the text.
    void get_addresses(BaseAddress& from, BaseAddress& to) override;
    bool get_attribute(uint32_t flag) override;
    void set_attribute(uint32_t flag, bool on) override;
    BaseTimestamp get_written_date() override;
    BaseTimestamp get_arrived_date() override;
    void set_written_date(const BaseTimestamp& ts) override;
    void set_arrived_date(const BaseTimestamp& ts) override;
    uint32_t get_last_read(uint32_t user) override;
    void set_last_read(uint32_t user, uint32_t number) override;

    // The JAM attribute bit of a library flag; 0 when JAM has none.
    static uint32_t attribute_bit(uint32_t flag);
    // The subfields of the message last opened or written, in stored order.
    const std::vector<Subfield>& subfields() const { return subfields_; }
    // Offset of the current message's header in the .jhr file.
    uint32_t header_offset() const { return header_offset_; }

private:
    struct IndexRecord {
        uint32_t to_crc = 0;
        uint32_t offset = 0;
    };

    int64_t base_number() const { return base_header_.base_msg_num.get(); }
    // Records in the index file, deleted ones included.
    uint64_t index_records() const;
    void release();
    bool write_base_header();
    bool read_index(int64_t position, IndexRecord& record);
    bool write_index(int64_t position, const IndexRecord& record);
    // The fixed header at `offset`: inside the file and signed.
    bool load_message_header(uint32_t offset, JamMessageHeader& header);
    // Sets the deleted bit of the header at `offset` (and its TxtLen to 0
    // when `drop_text`).
    bool mark_deleted(uint32_t offset, bool drop_text);
    // The open last-read file; it is made only when `make`.
    BaseFile* lastread_file(bool make);
    // Reads the current message's header and subfields; builds the kludge
    // lines of the text, with the message text between them when `with_text`.
    bool read_message(bool with_text);
    // The steps of read_message.
    bool read_header_area(std::vector<uint8_t>& area);
    void read_subfields(const std::vector<uint8_t>& area);
    bool build_text(bool with_text);
    // The steps of write_message.
    std::string store_text(std::vector<uint8_t>& area);
    void add_subfield(std::vector<uint8_t>& area, uint16_t lo_id, std::string_view data);

    std::string base_;  // the path with its trailing "."
    std::unique_ptr<BaseFile> jhr_;
    std::unique_ptr<BaseFile> jdx_;
    std::unique_ptr<BaseFile> jdt_;
    std::unique_ptr<BaseFile> jlr_;
    JamBaseHeader base_header_{};
    JamMessageHeader header_{};
    std::vector<Subfield> subfields_;
    uint32_t header_offset_ = 0;
    bool new_message_ = false;  // made by create_message, not yet written
    std::string from_name_, to_name_, subject_;
    BaseAddress from_address_, to_address_;
};

}  // namespace tessera
