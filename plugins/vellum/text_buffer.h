// The text of an open message: a byte sequence with a position, in which
// lines end with CR (13) and kludge lines begin with SOH (1).
//
// TextStream is the common face of the in-memory TextBuffer and of BaseFile
// (a file on disk), so a message text can be copied between the two and a
// short-lived reader can work on a file directly.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessera {

class TextStream {
public:
    virtual ~TextStream() = default;
    // Reads up to `count` bytes at the position; returns the count read.
    virtual size_t read(void* buffer, size_t count) = 0;
    // Writes `count` bytes at the position, extending the size as needed.
    virtual bool write(const void* buffer, size_t count) = 0;
    virtual void set_pos(uint64_t position) = 0;
    virtual uint64_t pos() const = 0;
    virtual uint64_t size() const = 0;
    // Cuts the stream at the position.
    virtual bool truncate() = 0;
    virtual bool flush() = 0;
    // Copies `count` bytes from `source` at its position to this one at ours.
    bool copy_from(TextStream& source, uint64_t count);
    // Not 0 after a failed open or transfer.
    int status() const { return status_; }
    void reset_status() { status_ = 0; }

protected:
    int status_ = 0;
};

// A growable byte sequence held as a chain of 8192-byte blocks: appending
// never moves what is already there, truncating frees the blocks past the end.
class TextBuffer final : public TextStream {
public:
    static constexpr size_t block_size = 8192;
    size_t read(void* buffer, size_t count) override;
    bool write(const void* buffer, size_t count) override;
    void set_pos(uint64_t position) override;
    uint64_t pos() const override { return pos_; }
    uint64_t size() const override { return size_; }
    bool truncate() override;
    bool flush() override { return true; }
    // Bytes reserved: always a whole number of blocks greater than the size.
    uint64_t capacity() const { return blocks_.size() * block_size; }

private:
    std::vector<std::unique_ptr<std::array<uint8_t, block_size>>> blocks_;
    uint64_t pos_ = 0;
    uint64_t size_ = 0;
};

// The library's factory for message texts (the size hint is not used).
std::unique_ptr<TextBuffer> new_text_buffer(size_t size_hint = 65536);

}  // namespace tessera
