// The little-endian cursors: every read and write checks what is left, and
// one that does not fit fails without moving the cursor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"

namespace tessera {
namespace {

// Reads one field of `kind` ("u8", "u16", "u32", "text4", "raw3", "skip2").
bool read_field(ByteReader& r, const std::string& kind, uint32_t& number, std::string& text) {
    uint8_t b = 0;
    uint16_t w = 0;
    if (kind == "u8") return r.u8(b) && (number = b, true);
    if (kind == "u16") return r.u16(w) && (number = w, true);
    if (kind == "u32") return r.u32(number);
    if (kind == "text4") return r.text(text, 4);
    if (kind == "raw3") return r.raw(text, 3);
    return r.skip(2);
}

TEST(ByteReaderTest, ReadsThatDoNotFitFailAndLeaveTheCursor) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string kind;
        bool ok;
        uint32_t number;
        std::string text;
    };
    const Case cases[] = {
        {{0x7F}, "u8", true, 0x7F, ""},
        {{}, "u8", false, 0, ""},
        {{0x34, 0x12}, "u16", true, 0x1234, ""},
        {{0x34}, "u16", false, 0, ""},
        {{0x78, 0x56, 0x34, 0x12}, "u32", true, 0x12345678, ""},
        {{0x78, 0x56, 0x34}, "u32", false, 0, ""},
        {{2, 'a', 'b', 0, 0}, "text4", true, 0, "ab"},
        {{9, 'a', 'b', 'c', 'd'}, "text4", true, 0, "abcd"},  // a length byte above the width reads as the width
        {{2, 'a', 'b', 0}, "text4", false, 0, ""},
        {{'x', 'y', 'z'}, "raw3", true, 0, "xyz"},
        {{'x', 'y'}, "raw3", false, 0, ""},
        {{1, 2}, "skip2", true, 0, ""},
        {{1}, "skip2", false, 0, ""},
    };
    for (const auto& c : cases) {
        // Exactly the input's bytes on the heap, so a read past the end is caught.
        auto heap = std::make_unique<uint8_t[]>(c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), heap.get());
        ByteReader r(heap.get(), c.bytes.size());
        uint32_t number = 0;
        std::string text;
        EXPECT_EQ(read_field(r, c.kind, number, text), c.ok) << c.kind << " of " << c.bytes.size();
        EXPECT_EQ(r.position(), c.ok ? c.bytes.size() : 0u) << c.kind << " of " << c.bytes.size();
        EXPECT_EQ(number, c.number) << c.kind;
        EXPECT_EQ(text, c.text) << c.kind;
    }
}

TEST(ByteWriterTest, WritesThatDoNotFitFailAndLeaveTheCursor) {
    struct Case {
        size_t size;
        std::string kind;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {1, "u8", true, {0xAB}},
        {0, "u8", false, {}},
        {2, "u16", true, {0xCD, 0xAB}},
        {1, "u16", false, {0xEE}},
        {4, "u32", true, {0x01, 0xEF, 0xCD, 0xAB}},
        {3, "u32", false, {0xEE, 0xEE, 0xEE}},
        {5, "text4", true, {3, 'a', 'b', 'c', 0}},
        {4, "text4", false, {0xEE, 0xEE, 0xEE, 0xEE}},
        {3, "zeros3", true, {0, 0, 0}},
        {2, "zeros3", false, {0xEE, 0xEE}},
    };
    for (const auto& c : cases) {
        auto heap = std::make_unique<uint8_t[]>(c.size);
        std::fill_n(heap.get(), c.size, 0xEE);
        ByteWriter w(heap.get(), c.size);
        bool ok = false;
        if (c.kind == "u8") ok = w.u8(0xAB);
        if (c.kind == "u16") ok = w.u16(0xABCD);
        if (c.kind == "u32") ok = w.u32(0xABCDEF01);
        if (c.kind == "text4") ok = w.text("abc", 4);
        if (c.kind == "zeros3") ok = w.zeros(3);
        EXPECT_EQ(ok, c.ok) << c.kind << " into " << c.size;
        EXPECT_EQ(w.position(), c.ok ? c.size : 0u) << c.kind << " into " << c.size;
        EXPECT_EQ(std::vector<uint8_t>(heap.get(), heap.get() + c.size), c.bytes) << c.kind << " into " << c.size;
    }
}

}  // namespace
}  // namespace tessera
