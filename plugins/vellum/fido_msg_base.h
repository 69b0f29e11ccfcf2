// FidoMsgBase: the Fido *.MSG base, a directory with one file per message
// named by its number ("12.msg"), each the 190-byte stored-message header of
// FTS-0001 followed by the text and a byte 0. The text ends at its first
// byte 0; bytes after it are left over from other writers.
//
// In echomail areas 1.msg is the high-water mark that tossers keep: it is no
// message, it is never overwritten, and a new area's first message is 2.
// Netmail and local areas number from 1.
//
// The header holds no zone and no points: those live in the MSGID, INTL,
// FMPT and TOPT kludges of the text, and an address that still has no zone
// takes the library's default zone. A bit map covers numbers 1 to 61439;
// higher numbers count for highest() but never exist. Files are created with
// lower-case names; any case is read.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "common/byte_order.h"
#include "plugins/vellum/base_file.h"
#include "plugins/vellum/message_base.h"

namespace tessera {

// The zone given to *.MSG addresses that carry none (initially 2).
uint16_t& default_zone();

// Status codes of *.MSG and text bases.
enum FidoStatus : int32_t {
    fido_no_directory = 0x1000,
    fido_no_message = 0x1001,
    fido_cannot_open = 0x1002,
    fido_not_open = 0x1003,
};

// The 190-byte stored-message header as it stands in the file. The packed
// dates are two u16 words each, the date word first, which is one
// little-endian u32 with the date in its low half.
struct FidoHeader {
    char from[36];
    char to[36];
    char subject[72];
    char date[20];  // "DD Mmm YY  HH:MM:SS" and a zero
    le16 times_read;
    le16 dest_node;
    le16 orig_node;
    le16 cost;
    le16 orig_net;
    le16 dest_net;
    le32 date_written;
    le32 date_arrived;
    le16 reply_to;
    le16 attribute;
    le16 next_reply;
};
static_assert(sizeof(FidoHeader) == 190);

class FidoMsgBase : public MessageBase {
public:
    static constexpr int32_t map_numbers = 61440;
    static constexpr size_t header_size = sizeof(FidoHeader);

    FidoMsgBase() : FidoMsgBase("msg", true) {}

    bool open(const std::string& path) override;
    bool create(const std::string& path) override;
    bool base_exists(const std::string& path) override;
    bool close() override;
    bool exists(int32_t number) override;
    int32_t highest() override { return highest_; }
    int32_t count() override;
    int32_t current_pos() override { return current(); }
    void seek_pos(int32_t position) override { set_current(position); }

    bool open_message() override;
    bool open_message_header() override;
    bool close_message() override;
    bool create_message() override;
    bool kill_message() override;
    bool write_message() override;
    bool write_header() override;

    std::string get_from() override { return fixed_text(header_.from); }
    std::string get_to() override { return fixed_text(header_.to); }
    std::string get_subject() override { return fixed_text(header_.subject); }
    void set_from(const std::string& name) override { set_fixed_text(header_.from, name); }
    void set_to(const std::string& name) override { set_fixed_text(header_.to, name); }
    void set_subject(const std::string& subject) override { set_fixed_text(header_.subject, subject); }
    void get_addresses(BaseAddress& from, BaseAddress& to) override;
    void set_from_address(const BaseAddress& address, bool new_id) override;
    void set_to_address(const BaseAddress& address) override;
    bool get_attribute(uint32_t flag) override;
    void set_attribute(uint32_t flag, bool on) override;
    BaseTimestamp get_written_date() override;
    BaseTimestamp get_arrived_date() override;
    void set_written_date(const BaseTimestamp& ts) override;
    void set_arrived_date(const BaseTimestamp& ts) override;
    uint32_t get_last_read(uint32_t user) override;
    void set_last_read(uint32_t user, uint32_t number) override;

    // The file of message `number`: the name found by the scan, else the
    // lower-case name a new message gets.
    std::string message_file_name(int32_t number) const;
    // The header's bytes as they go into the file.
    const uint8_t* header_bytes() const { return reinterpret_cast<const uint8_t*>(&header_); }

    // "DD Mmm YY  HH:MM:SS" for the header.
    static std::string date_text(const BaseTimestamp& ts);
    // Reads the four date forms other programs write; all zero (year 2000)
    // for anything else.
    static BaseTimestamp parse_date_text(std::string_view text);
    // The header attribute bit of a library flag; 0 when it has none.
    static uint16_t attribute_bit(uint32_t flag);

protected:
    // Kinds built on this numbering give their own extension (lower case)
    // and say whether 1 is the high-water mark of echomail areas.
    FidoMsgBase(std::string extension, bool high_water);
    bool in_map(int32_t number) const;
    // Number 1 of an echomail *.MSG area: the tossers' high-water mark, no
    // message.
    bool high_water_mark(int32_t number) const;
    // File offset of the text's end: its first zero byte or the file's end.
    uint64_t text_end();
    // Prepares the directory path and its number map; `make` creates it.
    bool open_directory(const std::string& path, bool make);
    bool scan();
    // Opens the current message's file (read and write) and a new text.
    bool open_message_file();
    bool start_new_message();
    int32_t seek_limit() override { return std::min(highest_, map_numbers - 1); }

    std::string extension_;
    bool high_water_;
    std::vector<uint8_t> map_;
    int32_t count_ = 0;
    int32_t highest_ = 0;
    std::unordered_map<int32_t, std::string> names_;  // names found by the scan
    std::unique_ptr<BaseFile> file_;
    FidoHeader header_{};
};

}  // namespace tessera
