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
std::vector<std::string> all_tokens(Tokenizer& tokenizer, size_t bound, char delimiter, bool upper) {
    std::vector<std::string> words;
    std::string word = tokenizer.first_token(delimiter, upper);
    while (!word.empty() && words.size() <= bound) {
        words.push_back(word);
        word = tokenizer.next_token(delimiter, upper);
    }
    return words;
}

std::vector<std::string> all_tokens(std::string_view text, char delimiter, bool upper) {
    Tokenizer tokenizer(text);
    return all_tokens(tokenizer, text.size() + 2, delimiter, upper);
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
        Tokenizer tokenizer(c.text);
        tokenizer.first_token();
        EXPECT_EQ(tokenizer.position(), c.after_first) << c.text;
        tokenizer.next_token();
        EXPECT_EQ(tokenizer.position(), c.after_next) << c.text;
    }
    Tokenizer blank("   ");
    blank.set_position(77);
    EXPECT_EQ(blank.first_token(), "");
    EXPECT_EQ(blank.position(), 77);  // nothing found: left alone
}

TEST(TokenizerTest, ASecondTextIsReadInBetweenByASecondTokenizer) {
    std::string outer_text = "LINKS 3:51/7 8";
    Tokenizer outer(outer_text);
    EXPECT_EQ(outer.first_token(), "LINKS");
    outer_text.assign(outer_text.size(), 'x');  // the tokenizer holds its own copy
    Tokenizer inner("-P3:51/9 -V");
    EXPECT_EQ(inner.first_token(), "-P3:51/9");
    EXPECT_EQ(inner.next_token(), "-V");
    EXPECT_EQ(outer.next_token(), "3:51/7");
    EXPECT_EQ(outer.next_token(), "8");
    EXPECT_EQ(outer.next_token(), "");
}

TEST(TokenizerTest, TextsLongerThanThePositionRangeEnd) {
    // Words all the way past 65535 bytes: the walk must end and stay in range.
    std::string words;
    while (words.size() < 70000) words += "AB ";
    const auto tokens = all_tokens(words, ' ', false);
    EXPECT_EQ(tokens.size(), 65534u / 3 + 1);  // every word that starts inside the first 65534 bytes
    EXPECT_LE(tokens.size(), words.size());

    Tokenizer one_word(std::string(70000, 'x'));
    EXPECT_EQ(one_word.first_token().size(), 65534u);
    EXPECT_EQ(one_word.next_token(), "");
    EXPECT_EQ(one_word.next_token(), "");  // and again: no wrap back to the start

    one_word.set_position(65535);
    EXPECT_EQ(one_word.next_token(), "");
    EXPECT_EQ(one_word.position(), 65535);
}

// Random bytes of many lengths through every reader: nothing may crash, read
// out of range or loop, and the results keep their basic promises.
TEST(RobustnessTest, RandomInputToEveryReader) {
    TempLog log;
    ASSERT_TRUE(log.ready());
    NullLog quiet;  // thousands of syntax errors need not reach the disk
    log.config.addresses = {to_item(make_address(2, 5020, 1042, 0))};
    RelativeAddress relative(log.config.addresses);  // one reference through every round, as one long list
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
            const std::string expanded = relative.expand(text, quiet);
            if (!expanded.empty()) {
                EXPECT_TRUE(parse_address(expanded).has_value());
            }
            relative.compact(text);

            Tokenizer tokenizer(text);
            const auto words = all_tokens(tokenizer, text.size() + 2, ' ', round % 3 == 0);
            for (const auto& w : words) {
                EXPECT_FALSE(w.empty());
                EXPECT_EQ(w.find(' '), std::string::npos);
            }
            tokenizer.next_token(',', true);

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
