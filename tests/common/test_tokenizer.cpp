#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/address.h"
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

TEST(LinkFlagsTest, ReadTable) {
    // The canonical text stands for the whole record; it names every field.
    struct Case {
        std::string text, defaults, canonical;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"", "", "-A+L000000-P-O+N-V-I-Y-R-K-H-C", {}},
        {"-N", "", "-A+L000000-P-O+N-V-I-Y-R-K-H-C", {}},  // +N is always set
        {"+L5X+R", "", "-A+L000005-P-O+N-V-I-Y+R-K-H-C", {}},
        {"+LX", "", "-A+L000000-P-O+N-V-I-Y-R-K-H-C", {"!+L not correctly defined, default loaded [0] ..."}},
        {"+P", "+L20 +H", "-A+L000020+P-O+N-V-I-Y-R-K+H-C", {}},
        {"+P +L3", "+L20 +H", "-A+L000003+P-O+N-V-I-Y-R-K+H-C", {}},
        {"+L10 -L2", "", "-A+L000002-P-O+N-V-I-Y-R-K-H-C", {}},
        {"+L10 -LZ", "", "-A+L000000-P-O+N-V-I-Y-R-K-H-C", {"!+L not correctly defined, default loaded [0] ..."}},
        {"+L0000100", "", "-A+L000010-P-O+N-V-I-Y-R-K-H-C", {}},  // six characters only
        {"+O5", "", "-A+L000000-P+O000005+N-V-I-Y-R-K-H-C", {}},
        {"+OX", "", "-A+L000000-P-O+N-V-I-Y-R-K-H-C", {"!+O not correctly defined, default loaded [0] ..."}},
        {"+O999999", "", "-A+L000000-P+O065535+N-V-I-Y-R-K-H-C", {}},
        {"-A-H", "+A+H", "+A+L000000-P-O+N-V-I-Y-R-K+H-C", {}},  // minus forms clear nothing
        {"+A+L10+P+O5+N+V+I+Y+R+K+H+C", "", "+A+L000010+P+O000005+N+V+I+Y+R+K+H+C", {}},
    };
    for (const auto& c : cases) {
        TempLog log;
        ASSERT_TRUE(log.ready());
        const LinkFlags flags = read_link_flags(c.text, c.defaults, log.file);
        EXPECT_EQ(link_flags_text(flags), c.canonical) << c.text << " / " << c.defaults;
        EXPECT_EQ(log.messages(), c.log) << c.text << " / " << c.defaults;
    }
}

TEST(LinkFlagsTest, EachLetterSetsItsOwnField) {
    HostConfig config;
    NullLog none_log;
    const std::string none = "-A+L000000-P-O+N-V-I-Y-R-K-H-C";
    for (char letter : std::string("APVIYRKHC")) {
        const std::string flag = std::string("+") + letter;
        std::string expected = none;
        expected[expected.find(std::string("-") + letter)] = '+';
        EXPECT_EQ(link_flags_text(read_link_flags(flag, "", none_log)), expected) << flag;
        EXPECT_EQ(link_flags_text(read_link_flags("", flag, none_log)), expected) << "default " << flag;
    }
    const LinkFlags f = read_link_flags("+A+P+V+I+Y+R+K+H+C", "", none_log);
    EXPECT_EQ(f.auto_create + f.passive + f.flag_v + f.flag_i + f.flag_y + f.may_replace + f.reply_kill +
                  f.reply_hold + f.reply_crash,
              9);
}

TEST(LinkFlagsTest, CanonicalTextReadsBackToTheSameFlags) {
    HostConfig config;
    NullLog none_log;
    std::mt19937 engine(7);
    std::uniform_int_distribution<int> bit(0, 1);
    std::uniform_int_distribution<uint32_t> level(0, 999999);
    std::uniform_int_distribution<int> limit(0, 65535);
    for (int round = 0; round < 200; ++round) {
        LinkFlags f;
        f.auto_create = static_cast<uint8_t>(bit(engine));
        f.level = level(engine);
        f.passive = static_cast<uint8_t>(bit(engine));
        f.max_forwards = static_cast<uint16_t>(round % 4 == 0 ? 0 : limit(engine));
        f.flag_v = static_cast<uint8_t>(bit(engine));
        f.flag_i = static_cast<uint8_t>(bit(engine));
        f.flag_y = static_cast<uint8_t>(bit(engine));
        f.may_replace = static_cast<uint8_t>(bit(engine));
        f.reply_kill = static_cast<uint8_t>(bit(engine));
        f.reply_hold = static_cast<uint8_t>(bit(engine));
        f.reply_crash = static_cast<uint8_t>(bit(engine));
        const std::string text = link_flags_text(f);
        const LinkFlags back = read_link_flags(text, "", none_log);
        EXPECT_EQ(link_flags_text(back), text);
        EXPECT_EQ(back.level, f.level) << text;
        EXPECT_EQ(back.max_forwards, f.max_forwards) << text;
    }
}

TEST(FileEchoFlagsTest, ReadAndWriteTable) {
    struct Case {
        std::string text;
        bool with_main_address;
        std::string canonical;
        std::vector<std::string> log;
    };
    const std::vector<std::string> no_log;
    const Case cases[] = {
        {"-P3:51/9 -V", false, "-P3:51/9.0 -V", {}},
        {"-P3:51/9 -V", true, "-P3:51/9.0 -V", {}},
        {"", true, "-P2:5020/1042.0", {}},  // hatched from the first main address
        {"", false, "", {}},
        {"-0", true, "-P2:5020/1042.0 -0", {}},
        {"-0 -V", false, "-0 -V", {}},
        {"-v\t-0", false, "-0 -V", {}},  // upper-cased, any separator
        {"-PX -V", true, "-P2:5020/1042.0 -V", {"!Unable get hatch address for fecho, default loaded ..."}},
        {"-P1:2/3.4 -P5:6/7", false, "-P5:6/7.0", {}},
    };
    for (const auto& c : cases) {
        TempLog log;
        ASSERT_TRUE(log.ready());
        if (c.with_main_address) log.config.addresses = {to_item(make_address(2, 5020, 1042, 0))};
        const FileEchoFlags flags = read_fileecho_flags(c.text, log.config.addresses, log.file);
        EXPECT_EQ(fileecho_flags_text(flags), c.canonical) << c.text;
        EXPECT_EQ(log.messages(), c.log) << c.text;
        // The written text reads back to the same flags.
        const FileEchoFlags back = read_fileecho_flags(fileecho_flags_text(flags), log.config.addresses, log.file);
        EXPECT_EQ(fileecho_flags_text(back), c.canonical) << c.text;
    }
}

TEST(FileEchoFlagsTest, ReadingLeavesTheCallersTokenPositionAlone) {
    HostConfig config;
    NullLog none_log;
    const std::string line = "FLAGS -P3:51/9 -V";
    EXPECT_EQ(first_token(line), "FLAGS");
    const uint16_t position = token_position();
    const FileEchoFlags flags = read_fileecho_flags(line.substr(6), config.addresses, none_log);
    EXPECT_EQ(address_to_text(flags.hatch_address), "3:51/9.0");
    EXPECT_EQ(flags.invisible, 1);
    EXPECT_EQ(token_position(), position);
}

TEST(UplinkFlagsTest, ReadTable) {
    struct Case {
        std::string text;
        uint8_t strip_plus, star, a, lower, no_zero;
        uint32_t level, expire;
        std::string from;
    };
    const Case cases[] = {
        {"", 0, 0, 0, 0, 0, 0, 0, ""},
        {"-+ -* -a -c -L10 -P2:5020/1 -T30 -N", 1, 1, 1, 1, 1, 10, 30, "2:5020/1.0"},
        {"-p2:5020/1.5 -t7", 0, 0, 0, 0, 0, 0, 7, "2:5020/1.5"},
        {"-LX -T", 0, 0, 0, 0, 0, 0, 0, ""},
        {"-PNOWHERE -C", 0, 0, 0, 1, 0, 0, 0, ""},
        {"-L1234567", 0, 0, 0, 0, 0, 123456, 0, ""},
    };
    for (const auto& c : cases) {
        const UplinkFlags f = read_uplink_flags(c.text);
        EXPECT_EQ(f.strip_plus, c.strip_plus) << c.text;
        EXPECT_EQ(f.flag_star, c.star) << c.text;
        EXPECT_EQ(f.flag_a, c.a) << c.text;
        EXPECT_EQ(f.lower_case, c.lower) << c.text;
        EXPECT_EQ(f.no_zero_mark, c.no_zero) << c.text;
        EXPECT_EQ(f.level, c.level) << c.text;
        EXPECT_EQ(f.expire_days, c.expire) << c.text;
        EXPECT_EQ(address_to_text(f.from_address), c.from) << c.text;
    }
}

TEST(LinkTokenTest, ModeAndPauseMarks) {
    struct Case {
        std::string token;
        char mode;
        bool paused;
        std::string address;
    };
    const Case cases[] = {
        {"-8", '&', true, "8"},
        {"&-8", '&', true, "8"},
        {"+8", '+', false, "8"},
        {"*8", '*', false, "8"},
        {"&8", '&', false, "8"},
        {"3:51/7", '&', false, "3:51/7"},
        {"*-3:51/7.1", '*', true, "3:51/7.1"},
        {"+-.1", '+', true, ".1"},
        {"", '&', false, ""},
        {"-", '&', true, ""},
    };
    for (const auto& c : cases) {
        const LinkToken t = split_link_token(c.token);
        EXPECT_EQ(t.mode, c.mode) << c.token;
        EXPECT_EQ(t.paused, c.paused) << c.token;
        EXPECT_EQ(t.address_text, c.address) << c.token;
        if (c.address.empty()) continue;
        // Written back in the standard form, the token reads the same.
        const std::string written = link_token_text(t.mode, t.paused, t.address_text);
        const LinkToken again = split_link_token(written);
        EXPECT_EQ(again.mode, c.mode) << written;
        EXPECT_EQ(again.paused, c.paused) << written;
        EXPECT_EQ(again.address_text, c.address) << written;
    }
    EXPECT_EQ(link_token_text('&', true, "8"), "&-8");
    EXPECT_EQ(link_token_text('+', false, "3:51/7.0"), "+3:51/7.0");
    EXPECT_EQ(valid_mark(0), "-");
    EXPECT_EQ(valid_mark(1), "");
}

TEST(FindLinkTest, FirstLinkWithTheSameFourNumbers) {
    std::vector<LinkRecord> links(4);
    links[0].address = to_item(make_address(2, 5020, 1042, 0));
    links[1].address = to_item(make_address(3, 51, 7, 1));
    links[1].sysop = "first";
    links[2].address = to_item(make_address(3, 51, 7, 1));
    links[2].sysop = "second";
    links[3].address = to_item(make_address(3, 51, 7, 0));

    FidoAddress wanted = make_address(3, 51, 7, 1);
    wanted.domain = "othernet";  // domains take no part
    const LinkRecord* found = find_link(wanted, links);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->sysop, "first");
    EXPECT_EQ(find_link(make_address(3, 51, 7, 0), links), &links[3]);
    EXPECT_EQ(find_link(make_address(3, 51, 7, 2), links), nullptr);

    const std::vector<LinkRecord>& read_only = links;
    EXPECT_EQ(find_link(make_address(2, 5020, 1042, 0), read_only), &links[0]);
    EXPECT_EQ(find_link(make_address(2, 5020, 1042, 0), std::vector<LinkRecord>{}), nullptr);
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
