// Message texts in memory and the copy between any two text streams.
#include "plugins/vellum/text_buffer.h"

#include <algorithm>
#include <cstring>

namespace tessera {

// Moves the bytes in chunks of at most 4096, starting at both streams' current positions; neither
// is rewound here, so callers set them first. A count of 0 succeeds at once.
bool TextStream::copy_from(TextStream& source, uint64_t count) {
    uint8_t chunk[4096];
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, sizeof chunk));
        const size_t got = source.read(chunk, want);
        // Bytes from a short read are still written before the copy fails, so the target keeps the
        // partial data.
        if (got > 0 && !write(chunk, got)) return false;
        if (got < want) {
            // The failure is recorded on the target, and an earlier nonzero code is kept.
            status_ = status_ ? status_ : 1;
            return false;
        }
        count -= got;
    }
    return true;
}

size_t TextBuffer::read(void* buffer, size_t count) {
    if (pos_ >= size_) {
        // Asking for 0 bytes at the end is no failure.
        if (count > 0) status_ = 1;
        return 0;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, size_ - pos_));
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        const size_t block = static_cast<size_t>(pos_ / block_size);
        const size_t offset = static_cast<size_t>(pos_ % block_size);
        // A part stops at the block's edge: 10 bytes from position 8190 are copied as 2, then 8
        // from the next block.
        const size_t part = std::min(n - done, block_size - offset);
        std::memcpy(out + done, blocks_[block]->data() + offset, part);
        done += part;
        pos_ += part;
    }
    if (n < count) status_ = 1;
    return n;
}

bool TextBuffer::write(const void* buffer, size_t count) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    // Capacity stays strictly greater than what has been written.
    const uint64_t end = pos_ + count;
    while (capacity() <= end) blocks_.push_back(std::make_unique<std::array<uint8_t, block_size>>());
    size_t done = 0;
    while (done < count) {
        const size_t block = static_cast<size_t>(pos_ / block_size);
        const size_t offset = static_cast<size_t>(pos_ % block_size);
        const size_t part = std::min(count - done, block_size - offset);
        std::memcpy(blocks_[block]->data() + offset, in + done, part);
        done += part;
        pos_ += part;
    }
    // Overwriting earlier bytes leaves the size as it was.
    size_ = std::max(size_, pos_);
    return true;
}

void TextBuffer::set_pos(uint64_t position) {
    // Positions past the end read nothing; a write there would leave a hole,
    // so the position is held at the end.
    pos_ = std::min(position, size_);
}

bool TextBuffer::truncate() {
    size_ = pos_;
    // The extra block keeps capacity above the size: cutting at 8192 keeps two blocks, cutting at
    // 0 keeps one.
    const size_t keep = static_cast<size_t>(size_ / block_size) + 1;
    if (blocks_.size() > keep) blocks_.resize(keep);
    return true;
}

std::unique_ptr<TextBuffer> new_text_buffer(size_t /*size_hint*/) { return std::make_unique<TextBuffer>(); }

}  // namespace tessera
