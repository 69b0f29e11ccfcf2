// The flag languages of the configuration and the link token marks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/link_flags.h"
#include "common/log.h"
#include "common/tokenizer.h"
#include "tessera/host_config.h"
#include "text_test_support.h"

namespace tessera {
namespace {

using testing_support::TempLog;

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
    Tokenizer tokenizer(line);
    EXPECT_EQ(tokenizer.first_token(), "FLAGS");
    const uint16_t position = tokenizer.position();
    const FileEchoFlags flags = read_fileecho_flags(line.substr(6), config.addresses, none_log);
    EXPECT_EQ(address_to_text(flags.hatch_address), "3:51/9.0");
    EXPECT_EQ(flags.invisible, 1);
    EXPECT_EQ(tokenizer.position(), position);
    EXPECT_EQ(tokenizer.next_token(), "-P3:51/9");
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

}  // namespace
}  // namespace tessera
