// Little-endian fields of the binary formats (dupebase, configuration
// records, index cache, Squish, JAM, *.MSG headers).
//
// Every on-disk number is little-endian whatever the host's byte order, and a
// record never depends on the host's alignment: fields are read and written
// byte by byte, never by casting a struct over a buffer.
//
//   le16 / le32     a field's bytes as they stand in the file
//   ByteReader      a cursor over a bounded buffer; a read that does not fit
//                   fails and leaves the cursor where it was
//   ByteWriter      the same for writing into a fixed buffer
//
// A text field of width n takes n + 1 bytes: a length byte, the characters,
// zero fill; a length byte above n reads as n.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tessera {

inline uint16_t load_u16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }
inline uint32_t load_u32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}
inline void store_u16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}
inline void store_u32(uint8_t* out, uint32_t value) {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(value >> (8 * k));
}

// Writes `text` cut to `width` as a length byte, the characters and zero fill.
void store_text(uint8_t* out, std::string_view text, size_t width);
// Reads a text field of `width`; a length byte above `width` is clamped.
std::string load_text(const uint8_t* in, size_t width);

// A 16- or 32-bit little-endian field as it stands in a file.
struct le16 {
    uint8_t bytes[2] = {};
    uint16_t get() const { return load_u16(bytes); }
    void set(uint16_t value) { store_u16(bytes, value); }
};
struct le32 {
    uint8_t bytes[4] = {};
    uint32_t get() const { return load_u32(bytes); }
    void set(uint32_t value) { store_u32(bytes, value); }
};
static_assert(sizeof(le16) == 2 && sizeof(le32) == 4 && alignof(le32) == 1);

// Reads fields from [data, data + size). Every read checks what is left
// first; a failed read changes neither the cursor nor its output.
class ByteReader {
public:
    ByteReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    explicit ByteReader(std::string_view bytes) : ByteReader(bytes.data(), bytes.size()) {}

    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    size_t size() const { return size_; }
    // The unread bytes.
    const uint8_t* here() const { return data_ + pos_; }

    bool seek(size_t position) {
        if (position > size_) return false;
        pos_ = position;
        return true;
    }
    bool skip(size_t count) {
        if (count > remaining()) return false;
        pos_ += count;
        return true;
    }
    bool u8(uint8_t& value) {
        if (remaining() < 1) return false;
        value = data_[pos_++];
        return true;
    }
    bool u16(uint16_t& value) {
        if (remaining() < 2) return false;
        value = load_u16(data_ + pos_);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& value) {
        if (remaining() < 4) return false;
        value = load_u32(data_ + pos_);
        pos_ += 4;
        return true;
    }
    bool bytes(void* out, size_t count) {
        if (count > remaining()) return false;
        if (count != 0) std::memcpy(out, data_ + pos_, count);
        pos_ += count;
        return true;
    }
    // `count` raw bytes as a string.
    bool raw(std::string& out, size_t count) {
        if (count > remaining()) return false;
        out.assign(reinterpret_cast<const char*>(data_ + pos_), count);
        pos_ += count;
        return true;
    }
    // A text field of `width` (width + 1 bytes).
    bool text(std::string& out, size_t width) {
        if (width + 1 > remaining()) return false;
        out = load_text(data_ + pos_, width);
        pos_ += width + 1;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Writes fields into [data, data + size) with the same rules as ByteReader.
class ByteWriter {
public:
    ByteWriter(void* data, size_t size) : data_(static_cast<uint8_t*>(data)), size_(size) {}

    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }

    bool seek(size_t position) {
        if (position > size_) return false;
        pos_ = position;
        return true;
    }
    bool u8(uint8_t value) {
        if (remaining() < 1) return false;
        data_[pos_++] = value;
        return true;
    }
    bool u16(uint16_t value) {
        if (remaining() < 2) return false;
        store_u16(data_ + pos_, value);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t value) {
        if (remaining() < 4) return false;
        store_u32(data_ + pos_, value);
        pos_ += 4;
        return true;
    }
    bool bytes(const void* in, size_t count) {
        if (count > remaining()) return false;
        if (count != 0) std::memcpy(data_ + pos_, in, count);
        pos_ += count;
        return true;
    }
    bool zeros(size_t count) {
        if (count > remaining()) return false;
        std::memset(data_ + pos_, 0, count);
        pos_ += count;
        return true;
    }
    bool text(std::string_view value, size_t width) {
        if (width + 1 > remaining()) return false;
        store_text(data_ + pos_, value, width);
        pos_ += width + 1;
        return true;
    }

private:
    uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace tessera
