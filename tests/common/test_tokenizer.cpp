#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/link_flags.h"
#include "common/text.h"
#include "common/tokenizer.h"
#include "tessera/host_config.h"
#include "text_test_support.h"

namespace tessera {
namespace {

using testing_support::TempLog;

// Every word of a text through first_token and next_token, bounded so that a
// tokenizer that never reaches the end fails instead of hanging.
std::vector<std::string> all_tokens(std::string_view text, char delimiter, bool upper) {
    std::vector<std::string> words;
    std::string word = first_token(text, delimiter, upper);
    const size_t bound = text.size() + 2;
    while (!word.empty() && words.size() <= bound) {
        words.push_back(word);
        word = next_token(text, delimiter, upper);
    }
    return words;
}

TEST(TokenizerTest, WordsOfATable) {
    struct Case {
        std::string text;
        char delimiter;
        bool upper;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"  fechoarea  ru.test ", ' ', true, {"FECHOAREA", "RU.TEST"}},
        {"  fechoarea  ru.test ", ' ', false, {"fechoarea", "ru.test"}},
        {"A  B", ' ', false, {"A", "B"}},
        {"A", ' ', false, {"A"}},
        {"A\tB\x01" "C\r\n", ' ', false, {"A", "B", "C"}},  // controls separate like blanks
        {"", ' ', false, {}},
        {"   \t ", ' ', false, {}},
        {"a,b,,c,", ',', false, {"a", "b", "c"}},
        {"a b,c", ',', false, {"a b", "c"}},
        {"a b\tc", '\t', false, {"a", "b", "c"}},  // a control delimiter means the blank
        {"\xA0\xE0 \xF1x", ' ', true, {"\x80\x90", "\xF0X"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(all_tokens(c.text, c.delimiter, c.upper), c.words) << "[" << c.text << "]";
    }
}

TEST(TokenizerTest, PositionsCountFromOne) {
    struct Case {
        std::string text;
        uint16_t after_first, after_next;
    };
    const Case cases[] = {
        {"AB CD", 3, 6},       // first: on the separator; next: one past the word
        {"AB", 2, 3},          // a word that ends the text: its last character
        {"  AB  CD  ", 5, 9},
    };
    for (const auto& c : cases) {
        first_token(c.text);
        EXPECT_EQ(token_position(), c.after_first) << c.text;
        next_token(c.text);
        EXPECT_EQ(token_position(), c.after_next) << c.text;
    }
    token_position() = 77;
    EXPECT_EQ(first_token("   "), "");
    EXPECT_EQ(token_position(), 77);  // nothing found: left alone
}

TEST(TokenizerTest, SavedPositionLetsASecondTextBeReadInBetween) {
    const std::string outer = "LINKS 3:51/7 8";
    EXPECT_EQ(first_token(outer), "LINKS");
    const uint16_t saved = token_position();
    EXPECT_EQ(first_token("-P3:51/9 -V"), "-P3:51/9");
    EXPECT_EQ(next_token("-P3:51/9 -V"), "-V");
    token_position() = saved;
    EXPECT_EQ(next_token(outer), "3:51/7");
    EXPECT_EQ(next_token(outer), "8");
    EXPECT_EQ(next_token(outer), "");
}

TEST(TokenizerTest, TextsLongerThanThePositionRangeEnd) {
    // Words all the way past 65535 bytes: the walk must end and stay in range.
    std::string words;
    while (words.size() < 70000) words += "AB ";
    const auto tokens = all_tokens(words, ' ', false);
    EXPECT_EQ(tokens.size(), 65534u / 3 + 1);  // every word that starts inside the first 65534 bytes
    EXPECT_LE(tokens.size(), words.size());

    const std::string one_word(70000, 'x');
    EXPECT_EQ(first_token(one_word).size(), 65534u);
    EXPECT_EQ(next_token(one_word), "");
    EXPECT_EQ(next_token(one_word), "");  // and again: no wrap back to the start

    token_position() = 65535;
    EXPECT_EQ(next_token(one_word), "");
    EXPECT_EQ(token_position(), 65535);
}

// Random bytes of many lengths through every reader: nothing may crash, read
// out of range or loop, and the results keep their basic promises.
TEST(RobustnessTest, RandomInputToEveryReader) {
    TempLog log;
    ASSERT_TRUE(log.ready());
    NullLog quiet;  // thousands of syntax errors need not reach the disk
    log.config.addresses = {to_item(make_address(2, 5020, 1042, 0))};
    std::mt19937 engine(12345);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    lengths.push_back(65534);
    lengths.push_back(65535);
    lengths.push_back(65536);
    lengths.push_back(70001);
    for (int round = 0; round < 6; ++round) {
        for (size_t length : lengths) {
            const std::string source = round % 2 == 0 ? testing_support::random_bytes(engine, length)
                                                       : testing_support::random_syntax(engine, length);
            // Exactly the input's bytes on the heap, so a read past the end is caught.
            std::unique_ptr<char[]> heap(new char[length]);
            std::copy(source.begin(), source.end(), heap.get());
            const std::string_view text(heap.get(), length);

            FidoAddress a;
            if (parse_address(text, a)) {
                EXPECT_NE(a.zone, 0);
                EXPECT_EQ(a.valid, 1);
                EXPECT_LE(a.domain.size(), 16u);
                EXPECT_TRUE(parse_address(address_to_text(a)).has_value());
            } else {
                EXPECT_EQ(a.zone + a.net + a.node + a.point + a.valid, 0);
                EXPECT_TRUE(a.domain.empty());
            }
            const std::string expanded = expand_address(text, log.config.addresses, quiet);
            if (!expanded.empty()) {
                EXPECT_TRUE(parse_address(expanded).has_value());
            }
            compact_address(text);

            const auto words = all_tokens(text, ' ', round % 3 == 0);
            for (const auto& w : words) {
                EXPECT_FALSE(w.empty());
                EXPECT_EQ(w.find(' '), std::string::npos);
            }
            next_token(text, ',', true);

            const LinkFlags lf = read_link_flags(text, text.substr(0, length / 2), quiet);
            EXPECT_EQ(lf.flag_n, 1);
            EXPECT_LE(lf.level, 999999u);
            const std::string canonical = link_flags_text(lf);
            EXPECT_EQ(link_flags_text(read_link_flags(canonical, "", quiet)), canonical);

            const FileEchoFlags ff = read_fileecho_flags(text, log.config.addresses, quiet);
            const std::string fecho = fileecho_flags_text(ff);
            EXPECT_EQ(fileecho_flags_text(read_fileecho_flags(fecho, log.config.addresses, quiet)), fecho);

            read_uplink_flags(text);
            const LinkToken t = split_link_token(text);
            EXPECT_LE(t.address_text.size(), length);
            extract_between(text, text.substr(0, 1), text.substr(length / 2, 1));
        }
    }
}

}  // namespace
}  // namespace tessera
