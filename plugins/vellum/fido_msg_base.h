// FidoMsgBase: the Fido *.MSG base, a directory with one file per message
// named by its number ("12.msg"), each the 190-byte stored-message header of
// FTS-0001 followed by the text and a byte 0.
//
// The header holds no zone and no points: those live in the MSGID, INTL,
// FMPT and TOPT kludges of the text, and an address that still has no zone
// takes the library's default zone. A bit map covers numbers 1 to 61439;
// higher numbers count for Highest() but never exist. Files are created with
// lower-case names; any case is read.
#pragma once
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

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

class FidoMsgBase : public MessageBase {
public:
    static constexpr int32_t map_numbers = 61440;
    static constexpr size_t header_size = 190;
    // Header offsets.
    enum : size_t {
        off_from = 0, off_to = 36, off_subject = 72, off_date = 144, off_times_read = 164,
        off_dest_node = 166, off_orig_node = 168, off_cost = 170, off_orig_net = 172,
        off_dest_net = 174, off_written = 176, off_arrived = 180, off_reply_to = 184,
        off_attribute = 186, off_next_reply = 188,
    };

    FidoMsgBase() : FidoMsgBase("msg") {}

    bool Open(const std::string& path) override;
    bool Create(const std::string& path) override;
    bool BaseExists(const std::string& path) override;
    bool Close() override;
    bool Exists(int32_t number) override;
    int32_t Highest() override { return highest_; }
    int32_t Count() override { return count_; }
    int32_t CurrentPos() override { return Current(); }
    void SeekPos(int32_t position) override { SetCurrent(position); }

    bool OpenMessage() override;
    bool OpenMessageHeader() override;
    bool CloseMessage() override;
    bool CreateMessage() override;
    bool KillMessage() override;
    bool WriteMessage() override;
    bool WriteHeader() override;

    std::string GetFrom() override { return HeaderText(off_from, 36); }
    std::string GetTo() override { return HeaderText(off_to, 36); }
    std::string GetSubject() override { return HeaderText(off_subject, 72); }
    void SetFrom(const std::string& name) override { SetHeaderText(off_from, 36, name); }
    void SetTo(const std::string& name) override { SetHeaderText(off_to, 36, name); }
    void SetSubject(const std::string& subject) override { SetHeaderText(off_subject, 72, subject); }
    BaseAddress GetFromAddress() override;
    BaseAddress GetToAddress() override;
    void GetAddresses(BaseAddress& from, BaseAddress& to) override;
    void SetFromAddress(const BaseAddress& address, bool new_id) override;
    void SetToAddress(const BaseAddress& address) override;
    bool GetAttribute(uint32_t flag) override;
    void SetAttribute(uint32_t flag, bool on) override;
    BaseTimestamp GetWrittenDate() override;
    BaseTimestamp GetArrivedDate() override;
    void SetWrittenDate(const BaseTimestamp& ts) override;
    void SetArrivedDate(const BaseTimestamp& ts) override;
    uint32_t GetLastRead(uint32_t user) override;
    void SetLastRead(uint32_t user, uint32_t number) override;

    // The file of message `number`: the name found by the scan, else the
    // lower-case name a new message gets.
    std::string MessageFileName(int32_t number) const;
    const std::array<uint8_t, header_size>& Header() const { return header_; }

    // "DD Mmm YY  HH:MM:SS" for the header.
    static std::string DateText(const BaseTimestamp& ts);
    // Reads the four date forms other programs write; all zero (year 2000)
    // for anything else.
    static BaseTimestamp ParseDateText(std::string_view text);
    // The header attribute bit of a library flag; 0 when it has none.
    static uint16_t AttributeBit(uint32_t flag);

protected:
    // Kinds built on this numbering give their own extension (lower case).
    explicit FidoMsgBase(std::string extension);
    // Prepares the directory path and its number map; `create` makes it.
    bool OpenDirectory(const std::string& path, bool create);
    bool Scan();
    // Opens the current message's file (read and write) and a new text.
    bool OpenMessageFile();
    bool StartNewMessage();
    int32_t SeekLimit() override { return std::min(highest_, map_numbers - 1); }

    uint16_t Get16(size_t offset) const;
    void Put16(size_t offset, uint16_t value);
    std::string HeaderText(size_t offset, size_t width) const;
    void SetHeaderText(size_t offset, size_t width, std::string_view text);

    std::string extension_;
    std::vector<uint8_t> map_;
    int32_t count_ = 0;
    int32_t highest_ = 0;
    std::unordered_map<int32_t, std::string> names_;  // names found by the scan
    std::unique_ptr<BaseFile> file_;
    std::array<uint8_t, header_size> header_{};
};

}  // namespace tessera
