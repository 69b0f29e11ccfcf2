/*
 * Pins down the small text helpers, mostly by tables of input and expected output that include the
 * empty, missing and out-of-range cases. Text is handled as single bytes in code page 866, so
 * several rows use bytes above 0x7F, which are negative where char is signed. The tests share no
 * data; the timestamp test alone changes process state, by setting the time zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <set>
#include <string>

#include "common/paths.h"
#include "common/text.h"

namespace tessera {
namespace {

TEST(TextTest, TrimRemovesBlanksAndControlsAtBothEnds) {
    struct Case { std::string in, out; };
    // Blanks inside the text stay, as in "a b". The last row guards against a signed comparison:
    // as a signed char 0xA0 is -96, which a plain "not above blank" test would trim.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"  a b \t", "a b"},
        {"\x01x\x1f", "x"},
        {"abc", "abc"},
        {" \xA0 ", "\xA0"},  // code page 866 letters are not blanks
    };
    for (const auto& c : cases) EXPECT_EQ(trim_text(c.in), c.out) << "[" << c.in << "]";
}

TEST(TextTest, PadCutsOrFillsToExactWidth) {
    struct Case { std::string in; size_t width; bool right; std::string out; };
    // With right set, the text is aligned to the right: the fill goes in front and a cut keeps the
    // end, so "abcdef" at width 4 gives "cdef" and not "abcd".
    const Case cases[] = {
        {"abcdef", 4, true, "cdef"},
        {"ab", 4, false, "ab.."},
        {"ab", 4, true, "..ab"},
        {"abcdef", 4, false, "abcd"},
        {"abcd", 4, true, "abcd"},
        {"", 3, false, "..."},
        {"abc", 0, true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pad_text(c.in, c.width, '.', c.right), c.out) << c.in << " " << c.width << " " << c.right;
    }
}

TEST(TextTest, ExtractBetween) {
    struct Case { std::string text, first, second, out; };
    // The result runs from just after the first mark to just before the second: in "3:51/7" that
    // is from after ":" to before "/", giving "51". A missing mark is replaced by the start or the
    // end of the text, but when both are missing the result is empty and not the whole text.
    const Case cases[] = {
        {"3:51/7", ":", "/", "51"},
        {"52/9", ":", "/", "52"},         // no first: from the start
        {"3:51/7.1", "/", ".", "7"},
        {"3:51/7", "/", ".", "7"},        // no second: to the end
        {".1", "/", ".", "."},            // second right at the start: that one character
        {"8", "/", ".", ""},              // neither found
        {"8.1", ".", " ", "1"},
        {"3:51/7.", ".", " ", "."},       // first in last place: the start stays on it
        {"a:/b", ":", "/", "/"},
        {"", ":", "/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_between(c.text, c.first, c.second), c.out)
            << c.text << " [" << c.first << "] [" << c.second << "]";
    }
}

TEST(TextTest, RandomTextUsesTheWholeAlphabetWithoutW) {
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZ";
    EXPECT_EQ(random_text(0), "");
    EXPECT_EQ(random_text(8).size(), 8u);
    // With 4000 even draws from 35 characters, the chance that one is missing is far below one in
    // a billion.
    const std::string many = random_text(4000);
    ASSERT_EQ(many.size(), 4000u);
    std::set<char> seen(many.begin(), many.end());
    // A set iterates in ascending order, so the alphabet above has to be written in that order
    // too.
    EXPECT_EQ(std::string(seen.begin(), seen.end()), alphabet);
}

TEST(TextTest, SmallConversions) {
    // The cut is at the first dot, not the last, so a name that starts with a dot leaves nothing.
    EXPECT_EQ(strip_extension("file.tar.gz"), "file");
    EXPECT_EQ(strip_extension("noext"), "noext");
    EXPECT_EQ(strip_extension(".hidden"), "");

    EXPECT_EQ(int_to_text(0), "0");
    EXPECT_EQ(int_to_text(-5), "-5");
    EXPECT_EQ(int_to_text(1234567890123), "1234567890123");
    // The smallest value has no positive counterpart in 64 bits, so a conversion that negates
    // first would overflow.
    EXPECT_EQ(int_to_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");

    EXPECT_EQ(hex16(0x00AB), "00AB");
    EXPECT_EQ(hex16(0xFFFF), "FFFF");
    EXPECT_EQ(hex32(0x1234ABCD), "1234ABCD");
    EXPECT_EQ(hex32(0), "00000000");
    // Zeroes must survive both in front of the F and in the whole lower half.
    EXPECT_EQ(hex32(0x000F0000), "000F0000");

    // The length is given because the text holds a zero byte, where a plain literal would end.
    // 0x7F is not blanked.
    EXPECT_EQ(blank_controls(std::string("a\tb\x1f\x7f\0c", 7)), std::string("a b \x7f c"));

    // Positions count from one, which leaves 0 to mean "not found".
    EXPECT_EQ(last_position('.', "a.b.c"), 4u);
    EXPECT_EQ(last_position('.', "abc"), 0u);
    EXPECT_EQ(cut_text(std::string(300, 'x')).size(), 255u);
    EXPECT_EQ(cut_text("abc", 2), "ab");
}

TEST(TextTest, StripSlashRemovesOneTrailingSlashButKeepsTheRoot) {
    struct Case { std::string in, out; };
    const Case cases[] = {{"/", "/"}, {"/a/", "/a"}, {"a//", "a/"}, {"", ""}, {"/var/spool", "/var/spool"}};
    for (const auto& c : cases) EXPECT_EQ(strip_slash(c.in), c.out) << c.in;
}

TEST(TextTest, CodePage866CaseMapping) {
    struct Case { unsigned char lower, upper; };
    // The distance between the cases differs by range: 0x20 for 0xA0 to 0xAF, 0x50 for 0xE0 to
    // 0xEF, and 1 for 0xF1. No single offset or bit flip covers them.
    const Case pairs[] = {
        {'a', 'A'}, {'z', 'Z'}, {0xA0, 0x80}, {0xAF, 0x8F}, {0xE0, 0x90}, {0xEF, 0x9F}, {0xF1, 0xF0},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(static_cast<unsigned char>(upper_char(static_cast<char>(p.lower))), p.upper) << int(p.lower);
        EXPECT_EQ(static_cast<unsigned char>(lower_char(static_cast<char>(p.upper))), p.lower) << int(p.upper);
    }
    // Exactly the 59 letters change, and lower-casing undoes upper-casing on them.
    int changed = 0;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (upper_char(c) != c) {
            ++changed;
            EXPECT_EQ(lower_char(upper_char(c)), c) << b;
        } else {
            // Capitals map back; pseudo-graphics, 0xF2.. and punctuation stay in both directions.
            EXPECT_EQ(upper_char(lower_char(c)), c) << b;
        }
    }
    EXPECT_EQ(changed, 26 + 16 + 16 + 1);
    // 0xB0 and "{" come right after the lower-case ranges that end at 0xAF and "z", so they catch
    // a bound that is one too wide.
    EXPECT_EQ(upper_text("ru.\xA0\xE0\xB0{"), "RU.\x80\x90\xB0{");
    EXPECT_EQ(lower_text("RU.\x80\x90\xF0"), "ru.\xA0\xE0\xF1");
}

TEST(TextTest, CaseInsensitiveComparisons) {
    EXPECT_TRUE(equal_nocase("FeCho", "fEcHO"));
    EXPECT_TRUE(equal_nocase("\xA0\xE0", "\x80\x90"));
    EXPECT_FALSE(equal_nocase("abc", "abcd"));
    EXPECT_FALSE(equal_nocase("abc", "abd"));
    EXPECT_TRUE(equal_nocase("", ""));
    EXPECT_TRUE(contains_nocase("File.ZIP", "e.zi"));
    EXPECT_TRUE(contains_nocase("abc", ""));
    EXPECT_FALSE(contains_nocase("abc", "abcd"));
}

TEST(TextTest, DayAndMonthNames) {
    // Numbering starts at 0 for Sunday and January, as in struct tm; a number out of range gives
    // an empty text.
    EXPECT_EQ(day_name(0), "Sunday");
    EXPECT_EQ(day_name(3), "Wednesday");
    EXPECT_EQ(day_name(6), "Saturday");
    EXPECT_EQ(day_name(7), "");
    EXPECT_EQ(day_name(-1), "");
    EXPECT_EQ(short_day_name(4), "Thu");
    EXPECT_EQ(short_day_name(9), "");
    EXPECT_EQ(month_name(0), "Jan");
    EXPECT_EQ(month_name(11), "Dec");
    EXPECT_EQ(month_name(12), "");
}

TEST(TextTest, TimestampFormsWithLeadingZeroes) {
    // Run in UTC so the expected local time is known; each test runs in its own process.
    setenv("TZ", "UTC0", 1);
    // Makes the C library take up the changed TZ; some conversion functions need not read it again
    // by themselves.
    tzset();
    struct Case { int64_t seconds; std::string long_form, short_form; };
    const Case cases[] = {
        {947401503, "Sun Jan 09 07:05:03 2000", "09 Jan 07:05:03"},
        {1703980799, "Sat Dec 30 23:59:59 2023", "30 Dec 23:59:59"},
        {0, "Thu Jan 01 00:00:00 1970", "01 Jan 00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timestamp_text_at(c.seconds, false), c.long_form);
        EXPECT_EQ(timestamp_text_at(c.seconds, true), c.short_form);
    }
    // These two read the current time, so just their widths can be checked.
    EXPECT_EQ(timestamp_text(true).size(), 15u);
    EXPECT_EQ(timestamp_text(false).size(), 24u);
}

}  // namespace
}  // namespace tessera
