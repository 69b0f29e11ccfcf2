// SquishBase: the Squish message base. Three files share the base's path:
//   .sqd  a 256-byte base header, then frames; each frame is a 28-byte frame
//         header, the 238-byte message header, the control information (the
//         kludges, each starting with SOH, then a zero byte) and the text
//         (lines ended by CR, then a zero byte). Message frames form one
//         doubly linked chain in message order, deleted frames a free chain
//         whose space new and grown messages reuse.
//   .sqi  one 12-byte record per message in message order: frame offset,
//         unique identifier (UMSGID), hash of the recipient's name.
//   .sql  one u32 last-read UMSGID per user.
// Message numbers are UMSGIDs, not positions. All numbers little-endian.
//
// Offsets and lengths from the files are checked against the file before
// use: a frame must lie past the base header and carry the frame id, a
// neighbour whose header does not read as a frame is not rewritten, and the
// chains are walked with a step limit so a loop ends.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "plugins/vellum/base_file.h"
#include "plugins/vellum/message_base.h"

namespace tessera {

// The file of a base with the given extension: an existing file whose name
// differs only in case when there is one, else the lower-case name.
// `base` is the base's path with its trailing ".".
std::string base_extension_file(const std::string& base, const std::string& extension);
// The base's path with a "." appended when it does not end with one.
std::string base_path_with_dot(const std::string& path);
// Lower case of ASCII letters only, as the hashes of the published formats use.
char ascii_lower(char c);

// Status codes of Squish bases.
enum SquishStatus : int32_t {
    squish_no_data = 0x3000,
    squish_no_index = 0x3001,
    squish_cannot_open_data = 0x3002,
    squish_cannot_open_index = 0x3003,
    squish_bad_frame = 0x3007,
    squish_frame_io = 0x3008,
    squish_cannot_create_data = 0x3009,
    squish_cannot_create_index = 0x300A,
};

// The hash of a recipient's name kept in the index.
uint32_t squish_hash(std::string_view name);

class SquishBase : public MessageBase {
public:
    static constexpr uint32_t base_header_size = 256;
    static constexpr uint32_t frame_header_size = 28;
    static constexpr uint32_t message_header_size = 238;
    static constexpr uint32_t index_record_size = 12;
    static constexpr uint32_t frame_id = 0xAFAE4453;
    static constexpr uint32_t max_control = 65520;
    enum FrameType : uint16_t { frame_normal = 0, frame_free = 1 };
    // Base header offsets.
    enum : size_t {
        bh_len = 0, bh_num_msg = 4, bh_high_msg = 8, bh_skip_msg = 12, bh_high_water = 16, bh_uid = 20,
        bh_base = 24, bh_begin_frame = 104, bh_last_frame = 108, bh_free_frame = 112, bh_last_free_frame = 116,
        bh_end_frame = 120, bh_max_msg = 124, bh_keep_days = 128, bh_sz_sqhdr = 130,
    };
    // Message header offsets.
    enum : size_t {
        mh_attr = 0, mh_from = 4, mh_to = 40, mh_subject = 76, mh_orig = 148, mh_dest = 156,
        mh_date_written = 164, mh_date_arrived = 168, mh_utc_ofs = 172, mh_replyto = 174, mh_replies = 178,
        mh_umsgid = 214, mh_ftsc_date = 218,
    };

    struct FrameHeader {
        uint32_t id = 0;
        uint32_t next_frame = 0;
        uint32_t prev_frame = 0;
        uint32_t frame_length = 0;
        uint32_t msg_length = 0;
        uint32_t clen = 0;
        uint16_t frame_type = 0;
        uint16_t reserved = 0;
    };
    struct IndexRecord {
        uint32_t frame = 0;
        uint32_t umsgid = 0;
        uint32_t hash = 0;
    };

    SquishBase() = default;
    ~SquishBase() override;

    bool Open(const std::string& path) override;
    bool Create(const std::string& path) override;
    bool BaseExists(const std::string& path) override;
    bool Close() override;
    bool Exists(int32_t number) override;
    int32_t Highest() override;
    int32_t Count() override;
    void Seek(int32_t number) override;
    void SeekNext() override;
    void SeekPrev() override;
    int32_t CurrentPos() override { return index_pos_; }
    void SeekPos(int32_t position) override;

    bool OpenMessage() override;
    bool OpenMessageHeader() override;
    bool CloseMessage() override;
    bool CreateMessage() override;
    bool KillMessage() override;
    bool WriteMessage() override;
    bool WriteHeader() override;

    std::string GetFrom() override { return HeaderText(mh_from, 36); }
    std::string GetTo() override { return HeaderText(mh_to, 36); }
    std::string GetSubject() override { return HeaderText(mh_subject, 72); }
    void SetFrom(const std::string& name) override { SetHeaderText(mh_from, 36, name); }
    void SetTo(const std::string& name) override { SetHeaderText(mh_to, 36, name); }
    void SetSubject(const std::string& subject) override { SetHeaderText(mh_subject, 72, subject); }
    // The header's orig and dest first, then the kludges of the text.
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

    // The attr bit of a library flag; 0 when Squish has none.
    static uint32_t AttributeBit(uint32_t flag);
    // The frame offset of the current message (0: none yet).
    uint32_t CurrentFrame() const { return frame_offset_; }

private:
    uint32_t Base32(size_t offset) const;
    void SetBase32(size_t offset, uint32_t value);
    uint32_t Header32(size_t offset) const;
    void SetHeader32(size_t offset, uint32_t value);
    std::string HeaderText(size_t offset, size_t width) const;
    void SetHeaderText(size_t offset, size_t width, std::string_view text);

    void Release();
    bool WriteBaseHeader();
    // Reads a frame header; false (status 0x3008) for offset 0, an offset
    // inside the base header or a frame header past the file's end.
    bool ReadFrame(uint32_t offset, FrameHeader& frame);
    bool WriteFrame(uint32_t offset, const FrameHeader& frame);
    // Reads a neighbour for a chain update: it must read and carry the id.
    bool ReadNeighbour(uint32_t offset, FrameHeader& frame);
    // Takes a frame out of the message chain or the free chain.
    void Unlink(const FrameHeader& frame, bool free_chain);
    // Appends a frame to the free chain and writes its header.
    void AddFreeFrame(uint32_t offset, FrameHeader frame);
    // The first free frame of at least `length` bytes, taken out of the free
    // chain; 0 when there is none.
    uint32_t TakeFreeFrame(uint32_t length, FrameHeader& frame);
    // Reads the frame and message header and the control information of the
    // current record into a new text.
    bool ReadMessageStart();
    bool LoadIndex();
    void SetPosition(int64_t record);
    uint64_t StepLimit() const;

    std::string base_;  // the path with its trailing "."
    std::unique_ptr<BaseFile> sqd_;
    std::unique_ptr<BaseFile> sqi_;
    std::array<uint8_t, base_header_size> base_header_{};
    std::array<uint8_t, message_header_size> header_{};
    FrameHeader frame_;
    uint32_t frame_offset_ = 0;
    IndexRecord record_;
    int32_t index_pos_ = 0;
    bool new_message_ = false;
    uint64_t text_start_ = 0;  // file offset of the current message's text
    // The index, read once when a lookup needs it and kept in step after.
    std::vector<IndexRecord> index_;
    bool index_loaded_ = false;
};

}  // namespace tessera
