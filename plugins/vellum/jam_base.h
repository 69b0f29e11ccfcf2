// JamBase: the JAM message base. Four files share the base's path:
//   .jhr  a 1024-byte base header, then per message a 76-byte header and its
//         subfields (LoID, HiID, DatLen, data): addresses, names, subject and
//         the kludges, each in a subfield of its own.
//   .jdx  one 8-byte record per message: CRC of the recipient's name and the
//         offset of the message's header in the .jhr file.
//   .jdt  the message texts, lines ended by CR, without kludges.
//   .jlr  16-byte last-read records (user CRC, user id, last read, highest read).
// Message numbers are BaseMsgNum plus the position of the index record. This
// base keeps its index free of deleted records: killing removes the record
// and opening a base whose index does not match its message count drops the
// deleted records, renumbering the messages after them.
//
// Reading turns the subfields into header fields and leading kludge lines
// (SEEN-BY, Via and PATH lines after the text); writing turns them back.
// Header offsets, text offsets and subfield lengths are checked against the
// files before use.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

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

class JamBase : public MessageBase {
public:
    static constexpr uint32_t base_header_size = 1024;
    static constexpr uint32_t message_header_size = 76;
    static constexpr uint32_t max_subfields = 12288;
    static constexpr uint32_t deleted = 0xFFFFFFFF;
    // Base header offsets.
    enum : size_t { bh_signature = 0, bh_date_created = 4, bh_mod_counter = 8, bh_active = 12, bh_password = 16, bh_base_num = 20 };
    // Message header offsets.
    enum : size_t {
        mh_signature = 0, mh_revision = 4, mh_subfield_len = 8, mh_times_read = 12, mh_msgid_crc = 16,
        mh_reply_crc = 20, mh_reply_to = 24, mh_date_written = 36, mh_date_received = 40,
        mh_date_processed = 44, mh_msg_num = 48, mh_attribute = 52, mh_attribute2 = 56, mh_txt_offset = 60,
        mh_txt_len = 64, mh_password_crc = 68, mh_cost = 72,
    };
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

    bool Open(const std::string& path) override;
    bool Create(const std::string& path) override;
    bool BaseExists(const std::string& path) override;
    bool Close() override;
    bool Exists(int32_t number) override;
    int32_t Highest() override;
    int32_t Count() override;
    void SeekNext() override;
    int32_t CurrentPos() override { return Current(); }
    void SeekPos(int32_t position) override { SetCurrent(position); }

    bool OpenMessage() override;
    bool OpenMessageHeader() override;
    bool CloseMessage() override;
    bool CreateMessage() override;
    bool KillMessage() override;
    bool WriteMessage() override;
    bool WriteHeader() override;

    std::string GetFrom() override { return from_name_; }
    std::string GetTo() override { return to_name_; }
    std::string GetSubject() override { return subject_; }
    void SetFrom(const std::string& name) override { from_name_ = name.substr(0, 255); }
    void SetTo(const std::string& name) override { to_name_ = name.substr(0, 255); }
    void SetSubject(const std::string& subject) override { subject_ = subject.substr(0, 255); }
    // The address subfields first, then the kludges of the text.
    BaseAddress GetFromAddress() override;
    BaseAddress GetToAddress() override;
    void GetAddresses(BaseAddress& from, BaseAddress& to) override;
    bool GetAttribute(uint32_t flag) override;
    void SetAttribute(uint32_t flag, bool on) override;
    BaseTimestamp GetWrittenDate() override;
    BaseTimestamp GetArrivedDate() override;
    void SetWrittenDate(const BaseTimestamp& ts) override;
    void SetArrivedDate(const BaseTimestamp& ts) override;
    uint32_t GetLastRead(uint32_t user) override;
    void SetLastRead(uint32_t user, uint32_t number) override;

    // The JAM attribute bit of a library flag; 0 when JAM has none.
    static uint32_t AttributeBit(uint32_t flag);
    // The subfields of the message last opened or written, in stored order.
    const std::vector<Subfield>& Subfields() const { return subfields_; }
    // Offset of the current message's header in the .jhr file.
    uint32_t HeaderOffset() const { return header_offset_; }

private:
    uint32_t Base32(size_t offset) const;
    void SetBase32(size_t offset, uint32_t value);
    uint32_t Header32(size_t offset) const;
    void SetHeader32(size_t offset, uint32_t value);
    int64_t BaseNumber() const;

    void Release();
    bool ReadIndex(int64_t position, uint32_t& to_crc, uint32_t& offset);
    void CompactIndex();
    // Reads the current message's header and subfields; builds the kludge
    // lines of the text, with the message text between them when `with_text`.
    bool ReadMessage(bool with_text);
    void AddSubfield(std::vector<uint8_t>& area, uint16_t lo_id, std::string_view data);

    std::string base_;  // the path with its trailing "."
    std::unique_ptr<BaseFile> jhr_;
    std::unique_ptr<BaseFile> jdx_;
    std::unique_ptr<BaseFile> jdt_;
    std::unique_ptr<BaseFile> jlr_;
    std::array<uint8_t, base_header_size> base_header_{};
    std::array<uint8_t, message_header_size> header_{};
    std::vector<Subfield> subfields_;
    uint32_t header_offset_ = 0;
    std::string from_name_, to_name_, subject_;
    BaseAddress from_address_, to_address_;
};

}  // namespace tessera
