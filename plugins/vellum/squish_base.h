// SquishBase: the Squish message base. Three files share the base's path:
//   .sqd  a 256-byte base header, then frames; each frame is a 28-byte frame
//         header, the 238-byte message header, the control information (the
//         kludges, each starting with SOH, then a zero byte) and the text
//         (lines ended by CR, then a zero byte). Message frames form one
//         doubly linked chain in message order, deleted frames a free chain
//         whose space new and grown messages reuse.
//   .sqi  one 12-byte record per message in message order: frame offset,
//         unique identifier (UMSGID), hash of the recipient's name (its high
//         bit set for a received message). The base header's num_msg says
//         how many records count: other programs leave blank records
//         (0, 0xFFFFFFFF, 0xFFFFFFFF) behind the last one when they kill.
//   .sql  one u32 last-read UMSGID per user.
// Message numbers are UMSGIDs, not positions. All numbers little-endian.
//
// Offsets and lengths from the files are checked against the file before
// use: a frame must lie past the base header and carry the frame id, a
// neighbour whose header does not read as a frame is not rewritten, and the
// chains are walked with a step limit so a loop ends.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "plugins/vellum/base_file.h"
#include "plugins/vellum/message_base.h"

namespace tessera {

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

// The hash of a recipient's name.
uint32_t squish_hash(std::string_view name);
// The hash an index record carries: that of the name, with the high bit set
// when the message has been received (as other writers set it).
uint32_t index_hash(std::string_view to, uint32_t attr);

// The base header at offset 0 of the .sqd file.
struct SquishBaseHeader {
    le16 len;
    le16 reserved;
    le32 num_msg;
    le32 high_msg;
    le32 skip_msg;
    le32 high_water;
    le32 uid;  // the next UMSGID
    char base[80];
    le32 begin_frame;
    le32 last_frame;
    le32 free_frame;
    le32 last_free_frame;
    le32 end_frame;
    le32 max_msg;
    le16 keep_days;
    le16 sz_sqhdr;
    uint8_t reserved_end[124];
};
static_assert(sizeof(SquishBaseHeader) == 256);

struct SquishAddress {
    le16 zone;
    le16 net;
    le16 node;
    le16 point;
};

// The message header that follows a frame header.
struct SquishMessageHeader {
    le32 attr;
    char from[36];
    char to[36];
    char subject[72];
    SquishAddress orig;
    SquishAddress dest;
    le32 date_written;
    le32 date_arrived;
    le16 utc_ofs;
    le32 replyto;
    le32 replies[9];
    le32 umsgid;
    char ftsc_date[20];
};
static_assert(sizeof(SquishMessageHeader) == 238);

class SquishBase : public MessageBase {
public:
    static constexpr uint32_t base_header_size = sizeof(SquishBaseHeader);
    static constexpr uint32_t frame_header_size = 28;
    static constexpr uint32_t message_header_size = sizeof(SquishMessageHeader);
    static constexpr uint32_t index_record_size = 12;
    static constexpr uint32_t frame_id = 0xAFAE4453;
    static constexpr uint32_t max_control = 65520;
    static constexpr uint32_t attr_read_bit = 0x0004;
    enum FrameType : uint16_t { frame_normal = 0, frame_free = 1 };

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

    bool open(const std::string& path) override;
    bool create(const std::string& path) override;
    bool base_exists(const std::string& path) override;
    bool close() override;
    bool exists(int32_t number) override;
    int32_t highest() override;
    int32_t count() override;
    void seek(int32_t number) override;
    void seek_next() override;
    void seek_prev() override;
    int32_t current_pos() override { return index_pos_; }
    void seek_pos(int32_t position) override;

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
    // The header's orig and dest first, then the kludges of the text.
    void get_addresses(BaseAddress& from, BaseAddress& to) override;
    bool get_attribute(uint32_t flag) override;
    void set_attribute(uint32_t flag, bool on) override;
    BaseTimestamp get_written_date() override;
    BaseTimestamp get_arrived_date() override;
    void set_written_date(const BaseTimestamp& ts) override;
    void set_arrived_date(const BaseTimestamp& ts) override;
    uint32_t get_last_read(uint32_t user) override;
    void set_last_read(uint32_t user, uint32_t number) override;

    // The attr bit of a library flag; 0 when Squish has none.
    static uint32_t attribute_bit(uint32_t flag);
    // The frame offset of the current message (0: none yet).
    uint32_t current_frame() const { return frame_offset_; }

private:
    // A message text split for storage: the leading kludge lines as control
    // information (with its terminating zero) and the body after them.
    struct StoredText {
        std::string control;
        std::string body;
    };
    // Where write_message puts a frame.
    struct Placement {
        FrameHeader frame;
        uint32_t offset = 0;
        bool at_end = false;  // appended to the data file
    };

    void release();
    bool write_base_header();
    // Reads a frame header; false (status 0x3008) for offset 0, an offset
    // inside the base header or a frame header past the file's end.
    bool read_frame(uint32_t offset, FrameHeader& frame);
    bool write_frame(uint32_t offset, const FrameHeader& frame);
    // Reads a neighbour for a chain update: it must read and carry the id.
    bool read_neighbour(uint32_t offset, FrameHeader& frame);
    // Takes a frame out of the message chain or the free chain.
    void unlink(const FrameHeader& frame, bool free_chain);
    // Appends a frame to the free chain and writes its header.
    void add_free_frame(uint32_t offset, FrameHeader frame);
    // The first free frame of at least `length` bytes, taken out of the free
    // chain; 0 when there is none.
    uint32_t take_free_frame(uint32_t length, FrameHeader& frame);
    // Reads the frame and message header and the control information of the
    // current record into a new text.
    bool read_message_start();
    // Index records that belong to messages.
    uint64_t index_records() const;
    bool load_index();
    void set_position(int64_t record);
    uint64_t step_limit() const;

    // The steps of write_message.
    StoredText split_text();
    bool place_frame(uint64_t msg_length, Placement& place);
    void link_frame(FrameHeader& frame, uint32_t offset);
    bool write_index_record();
    bool write_frame_bytes(const Placement& place, const StoredText& stored);

    std::string base_;  // the path with its trailing "."
    std::unique_ptr<BaseFile> sqd_;
    std::unique_ptr<BaseFile> sqi_;
    SquishBaseHeader base_header_{};
    SquishMessageHeader header_{};
    FrameHeader frame_;
    uint32_t frame_offset_ = 0;
    IndexRecord record_;
    int32_t index_pos_ = 0;
    bool new_message_ = false;
    bool base_changed_ = false;  // the base header in memory is not on disk yet
    uint64_t text_start_ = 0;  // file offset of the current message's text
    // The index, read once when a lookup needs it and kept in step after.
    std::vector<IndexRecord> index_;
    bool index_loaded_ = false;
};

}  // namespace tessera
