// The reading of fileecho list lines, in process.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/tokenizer.h"
#include "tests/support/test_support.h"
#include "tools/sorrel/area_list.h"

namespace tessera::sorrel {
namespace {

// The fields of a short list line as the configuration tokenizer reads them,
// which is how the list has always been read.
std::optional<ListEntry> tokenizer_reading(const std::string& line, std::string& name, std::string& description) {
    if (line.empty() || line.front() != ',') return std::nullopt;
    Tokenizer tokenizer(line);
    name = tokenizer.first_token(',', false);
    if (name.empty()) return std::nullopt;
    description = tokenizer.next_token(',', false);
    return ListEntry{name, description};
}

TEST(AreaListLine, ReadsLikeTheTokenizerOnShortLines) {
    std::mt19937 engine(19);
    std::string alphabet = ",,,, \t\r\x01\x1f\x7f" "aZ.-\x80\xA0\xE0\xFF";
    alphabet.push_back('\0');
    for (int round = 0; round < 20000; ++round) {
        std::uniform_int_distribution<size_t> length(0, 24);
        std::string line = test::random_text(engine, length(engine), alphabet);
        if (round % 2 == 0) line.insert(0, ",");
        std::string name, description;
        const auto expected = tokenizer_reading(line, name, description);
        const auto entry = read_list_line(line);
        ASSERT_EQ(entry.has_value(), expected.has_value()) << testing::PrintToString(line);
        if (!entry) continue;
        EXPECT_EQ(entry->name, expected->name) << testing::PrintToString(line);
        EXPECT_EQ(entry->description, expected->description) << testing::PrintToString(line);
    }
}

}  // namespace
}  // namespace tessera::sorrel
