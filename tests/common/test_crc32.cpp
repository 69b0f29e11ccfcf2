#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "common/crc32.h"
#include "common/files.h"
#include "common/text.h"
#include "text_test_support.h"

namespace tessera {
namespace {

using testing_support::random_bytes;
using testing_support::TempLog;

// Bit by bit, straight from the definition: the reference for every engine.
uint32_t bitwise_crc(const unsigned char* p, size_t size) {
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        reg ^= p[i];
        for (int k = 0; k < 8; ++k) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return ~reg;
}

using Engine = uint32_t (*)(uint32_t, const void*, size_t);

struct NamedEngine {
    const char* name;
    Engine engine;
};

std::vector<NamedEngine> engines() {
    std::vector<NamedEngine> list = {{"dispatch", crc32_update},
                                     {"bytewise", crc32_update_bytewise},
                                     {"sliced", crc32_update_sliced}};
    if (crc32_clmul_available()) list.push_back({"clmul", crc32_update_clmul});
    if (crc32_vclmul_available()) list.push_back({"vclmul", crc32_update_vclmul});
    return list;
}

TEST(Crc32, KnownValues) {
    struct Case {
        std::string text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_crc(c.text), c.crc) << '"' << c.text << '"';
        for (const auto& e : engines())
            EXPECT_EQ(~e.engine(0xFFFFFFFFu, c.text.data(), c.text.size()), c.crc) << e.name << " \"" << c.text << '"';
    }
    EXPECT_EQ(hex32(text_crc("")), "00000000");
}

// Every engine against the bit-by-bit reference, for lengths that cross every
// block size and for every alignment of the start, read from a heap buffer of
// exactly the input's size so that a read past the end is caught.
TEST(Crc32, EnginesAgreeWithReferenceOverLengthsAndAlignments) {
    std::mt19937 random(20240901);
    std::uniform_int_distribution<size_t> length(0, 5000);
    std::vector<size_t> lengths = {0,   1,   15,  16,  17,  63,  64,  65,  79,  80,  127, 128,
                                   129, 191, 192, 255, 256, 257, 271, 272, 511, 512, 513, 4096};
    for (int i = 0; i < 300; ++i) lengths.push_back(length(random));
    for (size_t n : lengths) {
        const std::string bytes = random_bytes(random, n + 16);
        for (size_t offset = 0; offset < 16; offset += (n < 300 ? 1 : 5)) {
            std::unique_ptr<unsigned char[]> exact(new unsigned char[n == 0 ? 1 : n]);
            std::memcpy(exact.get(), bytes.data() + offset, n);
            const uint32_t expected = bitwise_crc(exact.get(), n);
            for (const auto& e : engines())
                ASSERT_EQ(~e.engine(0xFFFFFFFFu, exact.get(), n), expected)
                    << e.name << " length " << n << " offset " << offset;
        }
    }
}

// The register may be carried from one engine call to the next at any byte.
TEST(Crc32, RegisterContinuesAcrossSplits) {
    std::mt19937 random(7);
    const std::string bytes = random_bytes(random, 3000);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint32_t whole = bitwise_crc(p, bytes.size());
    for (size_t split : {0, 1, 63, 64, 255, 256, 1000, 2999, 3000}) {
        for (const auto& e : engines()) {
            uint32_t reg = e.engine(0xFFFFFFFFu, p, split);
            reg = e.engine(reg, p + split, bytes.size() - split);
            EXPECT_EQ(~reg, whole) << e.name << " split at " << split;
        }
    }
}

class FileCrcTest : public ::testing::Test {
protected:
    std::string write_file(const std::string& name, const std::string& content) {
        const std::string path = std::filesystem::path(log.file.path()).parent_path() / name;
        test::write_file(path, content);
        return path;
    }
    TempLog log;
};

TEST_F(FileCrcTest, WholeFileAcrossBlockBoundaries) {
    ASSERT_TRUE(log.ready());
    std::mt19937 random(99);
    const uint16_t open_before = open_file_count();
    for (size_t size : {size_t(0), size_t(1), size_t(8191), size_t(8192), size_t(8193), size_t(1) << 20,
                        (size_t(1) << 20) + 1, 3 * (size_t(1) << 20) + 77}) {
        const std::string content = random_bytes(random, size);
        const std::string path = write_file("data.bin", content);
        const uint32_t crc = file_crc(log.file, path);
        EXPECT_EQ(crc, bitwise_crc(reinterpret_cast<const unsigned char*>(content.data()), size)) << size;
        if (size == 0) {
            EXPECT_EQ(hex32(crc), "00000000");
        }
        EXPECT_EQ(open_file_count(), open_before) << "handle left open, size " << size;
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(FileCrcTest, MissingFileLogsAndGivesAllOnes) {
    ASSERT_TRUE(log.ready());
    const std::string path = write_file("x", "") + ".missing";
    const uint32_t crc = file_crc(log.file, path);
    EXPECT_EQ(hex32(crc), "FFFFFFFF");
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "!Unable open " + path + " for crc calculation!");
}

}  // namespace
}  // namespace tessera
