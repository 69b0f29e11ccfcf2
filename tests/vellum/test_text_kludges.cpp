// The storage-independent algorithms: the text buffer, line reading, kludge
// maintenance, the address kludges, serial numbers, origin lines and dates.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "plugins/vellum/fido_msg_base.h"
#include "plugins/vellum/message_base.h"
#include "plugins/vellum/text_buffer.h"

using namespace tessera;

namespace {

// A *.MSG base object with a text in memory and no files behind it.
struct TextOnly {
    FidoMsgBase base;
    // The text is written at the buffer's current position and then rewound, so a test starts
    // reading at byte 0. Netmail has to be asked for, because only kind 0 brings in the INTL, FMPT
    // and TOPT handling that the address tests check.
    explicit TextOnly(const std::string& text, bool netmail = false) {
        base.set_text_buffer(new_text_buffer());
        base.write_bytes(text.data(), text.size());
        base.set_text_pos(0);
        if (netmail) base.set_kind(0);
    }
    // Returns the raw bytes, with CR, LF and zeros intact. It moves the text position, so a test
    // that checks the position must do so before calling this.
    std::string text() {
        std::string out(base.text_size(), '\0');
        base.set_text_pos(0);
        base.read_bytes(out.data(), out.size());
        return out;
    }
    // Splits with read_line itself, so the line ends are gone from the result. The large capacity
    // keeps the lines used here from being cut.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        base.set_text_pos(0);
        while (!base.end_of_text()) out.push_back(base.read_line(100000));
        return out;
    }
};

// Joined with + and not written into the literals: a hex escape takes every hex digit that
// follows, so "\x01FMPT" would begin with the single byte 0x1F and lose its F.
const std::string S = "\x01";

}  // namespace

TEST(TextBuffer, GrowsInBlocksAndKeepsBytesAcrossBlockEdges) {
    TextBuffer buffer;
    EXPECT_EQ(buffer.capacity(), 0u);
    std::string data;
    for (int i = 0; i < 20000; ++i) data += static_cast<char>('a' + i % 26);
    buffer.write(data.data(), 8192);
    // Exactly one block has been filled, yet a second one is already there.
    EXPECT_EQ(buffer.capacity(), 2u * 8192);  // always more than written
    buffer.write(data.data() + 8192, data.size() - 8192);
    EXPECT_EQ(buffer.size(), data.size());
    // Bytes 8000 to 8399 lie on both sides of the block edge at 8192, so this read must join two
    // blocks.
    buffer.set_pos(8000);
    std::string middle(400, '\0');
    EXPECT_EQ(buffer.read(middle.data(), middle.size()), 400u);
    EXPECT_EQ(middle, data.substr(8000, 400));
    buffer.set_pos(100);
    // Cuts at the current position, here 100, and gives back the blocks no longer needed.
    buffer.truncate();
    EXPECT_EQ(buffer.size(), 100u);
    EXPECT_EQ(buffer.capacity(), 8192u);
    std::string rest(10, '\0');
    buffer.set_pos(95);
    // Only bytes 95 to 99 are left, so a request for 10 returns the short count 5 and is no error.
    EXPECT_EQ(buffer.read(rest.data(), rest.size()), 5u);
}

TEST(ReadLine, LineEndsAndCapacity) {
    struct Case {
        std::string text;
        // One more than the longest line returned: 256 gives at most 255 characters, and 1 gives
        // an empty line. The rest of a longer line is skipped up to its end, so the next call
        // starts on a fresh line.
        size_t capacity;
        std::vector<std::string> expected;
    } cases[] = {
        {"A\r\nB", 256, {"A", "B"}},
        {"A\nB", 256, {"A\nB"}},                       // a lone LF is no line end
        {"A\rB\r", 256, {"A", "B"}},
        {std::string("A\0B", 3), 256, {"A", "B"}},     // a zero ends a line too
        {"\r\r", 256, {"", ""}},
        {std::string(300, 'x') + "\rnext", 256, {std::string(255, 'x'), "next"}},
        {std::string(3000, 'y') + "\rz", 10, {std::string(9, 'y'), "z"}},  // spans windows
        {"abc", 1, {""}},
    };
    // The loop ends only if each read moves forward, even with capacity 1, where nothing is
    // returned. A CR at the very end of the text adds no empty line after it.
    for (const auto& c : cases) {
        TextOnly t(c.text);
        std::vector<std::string> got;
        while (!t.base.end_of_text()) got.push_back(t.base.read_line(c.capacity));
        EXPECT_EQ(got, c.expected) << "text of " << c.text.size() << " bytes, capacity " << c.capacity;
    }
}

TEST(ReadLine, LfAfterWindowEdgeStartsTheNextLine) {
    // CR as the last byte of the first 1024-byte window: the LF lies in the
    // next window and is read as the start of the following line.
    const std::string text = std::string(1023, 'a') + "\r\nb";
    TextOnly t(text);
    // The capacity is well above 1023, so the line ends at its CR and not because it was cut.
    EXPECT_EQ(t.base.read_line(2000), std::string(1023, 'a'));
    EXPECT_EQ(t.base.read_line(2000), "\nb");
}

TEST(Kludges, KludgeEnd) {
    struct Case {
        std::string text;
        size_t expected;
    } cases[] = {
        {"AREA:X\r" + S + "MSGID: 1:2/3 1\rbody\r", 7 + 16},
        {"plain\rtext\r", 11},
        {S + "A\r" + S + "B\r", 6},
        {"", 0},
        {S + "A\r\rbody\r", 3},
    };
    for (const auto& c : cases) {
        TextOnly t(c.text);
        EXPECT_EQ(t.base.kludge_end(), c.expected) << c.text;
    }
}

TEST(Kludges, ReplaceAddDelete) {
    struct Case {
        std::string name;
        std::string text;
        std::string op;  // "replace", "delete"
        std::string expected;
    } cases[] = {
        // Without the kludge: inserted after the leading kludge block.
        {"replace", S + "PID: x\rHello\r", "replace", S + "PID: x\r" + S + "NEW 1\rHello\r"},
        // No kludges at all: the scan reaches the end, so the line goes last.
        {"replace no kludges", "Hello\rWorld\r", "replace", "Hello\rWorld\r" + S + "NEW 1\r"},
        // Present: rewritten in place, every other byte kept.
        {"replace in place", S + "A\r" + S + "NEW old one\r" + S + "B\rbody\r", "replace",
         S + "A\r" + S + "NEW 1\r" + S + "B\rbody\r"},
        {"replace keeps LF", S + "NEW old\r\nbody\r\n", "replace", S + "NEW 1\rbody\r\n"},
        {"delete", S + "A\r" + S + "NEW x\rbody\r", "delete", S + "A\rbody\r"},
        {"delete missing", S + "A\rbody\r", "delete", S + "A\rbody\r"},
        {"delete last line without CR", "body\r" + S + "NEW x", "delete", "body\r"},
    };
    for (const auto& c : cases) {
        TextOnly t(c.text);
        if (c.op == "replace") {
            // The first argument is the prefix to look for, the second the whole new line without
            // its CR, which is added. An LF directly after the old line's CR goes away with that
            // line, while later LFs stay.
            t.base.replace_kludge(S + "NEW", S + "NEW 1");
            // Must come before t.text(), which moves the position. A replacement leaves it at the
            // end of the text, wherever the line was put.
            EXPECT_EQ(t.base.text_pos(), t.base.text_size()) << c.name;
        } else {
            // A missing kludge leaves the text as it was. A last line without a CR is removed up
            // to the end of the text.
            t.base.delete_kludge(S + "NEW");
        }
        EXPECT_EQ(t.text(), c.expected) << c.name;
    }
}

TEST(Kludges, FindIsCaseSensitiveAndCutsLongLines) {
    TextOnly t("body\r" + S + "msgid: lower\r" + S + "MSGID: " + std::string(400, '9') + "\r");
    std::string line;
    // The match lies behind a body line, so the search is not limited to the leading block. Had
    // the lower-case line matched, the size would be 13; the right line has 408 characters and is
    // cut to 254.
    ASSERT_TRUE(t.base.find_kludge(S + "MSGID:", line));
    EXPECT_EQ(line.size(), 254u);
    EXPECT_FALSE(t.base.find_kludge(S + "INTL", line));
}

TEST(Kludges, LongKludgeIsReplacedWhole) {
    // A kludge line longer than any search buffer still goes as one line.
    const std::string text = S + "NEW " + std::string(20000, 'k') + "\rbody\r";
    TextOnly t(text);
    // The old line spans several 8192-byte blocks. If only a part of it were removed, the
    // remaining k's would turn up as message text.
    t.base.replace_kludge(S + "NEW", S + "NEW short");
    EXPECT_EQ(t.text(), S + "NEW short\rbody\r");
}

TEST(AddressKludges, SetFromAddressOnEmptyNetmail) {
    TextOnly t("", true);
    // The recipient 3:52/9 as the header and INTL would give it.
    t.base.set_to_address({3, 52, 9, 0});
    // The recipient is set first because INTL names both sides, destination before origin. INTL
    // has no room for points, so the sender's point 1 goes into FMPT; the recipient's point is 0
    // and yields no TOPT. The flag true asks for a new serial.
    t.base.set_from_address({3, 51, 7, 1}, true);
    const auto lines = t.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], S + "INTL 3:52/9 3:51/7");
    EXPECT_EQ(lines[1].substr(0, 17), S + "MSGID: 3:51/7.1 ");
    // The 17 characters of prefix and address are followed by a serial of 8 digits. Its value
    // changes from run to run, so only the length is checked.
    EXPECT_EQ(lines[1].size(), 17u + 8u);
    EXPECT_EQ(lines[2], S + "FMPT 1");

    TextOnly echo("");
    echo.base.set_kind(1);
    // Outside netmail the sender is written to MSGID alone, which carries the point itself.
    echo.base.set_from_address({3, 51, 7, 1}, true);
    const auto echo_lines = echo.lines();
    ASSERT_EQ(echo_lines.size(), 1u);
    EXPECT_EQ(echo_lines[0].substr(0, 17), S + "MSGID: 3:51/7.1 ");
}

TEST(AddressKludges, PointsComeAndGo) {
    TextOnly t(S + "INTL 1:1/1 1:1/1\r" + S + "TOPT 4\r" + S + "FMPT 5\r" + S + "MSGID: 1:1/1.5 0000abcd\rBody\r", true);
    t.base.set_to_address({2, 5020, 1, 0});
    // Both new points are 0, so the old TOPT and FMPT lines must disappear, or the message would
    // still point to 4 and 5. Keeping the serial 0000abcd also makes the exact comparison below
    // possible.
    t.base.set_from_address({1, 123, 456, 0}, false);  // keeps the serial
    EXPECT_EQ(t.text(), S + "INTL 2:5020/1 1:123/456\r" + S + "MSGID: 1:123/456 0000abcd\rBody\r");
}

TEST(AddressKludges, ScanAcrossKludges) {
    struct Case {
        std::string name;
        std::string text;
        // What the scan should find. INTL gives zone, net and node of both sides, FMPT and TOPT
        // only a point, and MSGID all four parts of the sender; whatever no kludge gives comes
        // from the header and the default zone.
        BaseAddress from, to;
    } cases[] = {
        {"no kludges: header and default zone", "Body\r", {2, 51, 7, 0}, {2, 52, 9, 0}},
        {"INTL and FMPT", S + "INTL 3:52/9 3:51/7\r" + S + "FMPT 1\rBody\r", {3, 51, 7, 1}, {3, 52, 9, 0}},
        {"FMPT before INTL keeps the point", S + "FMPT 7\r" + S + "INTL 2:5020/1 2:5020/1\r", {2, 5020, 1, 7}, {2, 5020, 1, 0}},
        {"TOPT", S + "TOPT 7\r" + S + "INTL 2:5020/1 2:5020/2\r", {2, 5020, 2, 0}, {2, 5020, 1, 7}},
        {"MSGID with domain sets all four", S + "MSGID: 1:123/456.3@fidonet 1234abcd\r", {1, 123, 456, 3}, {2, 52, 9, 0}},
        {"later lines win", S + "MSGID: 1:1/1 1\r" + S + "INTL 2:2/2 3:3/3\r", {3, 3, 3, 0}, {2, 2, 2, 0}},
        {"body lines do not count", "Body\rMSGID: 4:4/4 1\rINTL 1:1/1 1:1/1\r", {2, 51, 7, 0}, {2, 52, 9, 0}},
        {"garbage words leave the address", S + "MSGID: <x@y> 1\r" + S + "FMPT zz\r" + S + "INTL\r", {2, 51, 7, 0}, {2, 52, 9, 0}},
    };
    // default_zone() refers to a setting shared by the whole process, so it is put back at the
    // end. The checks in the loop are EXPECT and not ASSERT, since an ASSERT would leave the test
    // before that happens.
    const uint16_t saved_zone = default_zone();
    default_zone() = 2;
    for (const auto& c : cases) {
        TextOnly t(c.text);
        t.base.set_to_address({0, 52, 9, 0});   // echomail kind: header only
        t.base.set_from_address({0, 51, 7, 0}, true);
        t.base.delete_kludge(S + "MSGID:");     // the setter's own MSGID goes again
        // The setters may have rewritten kludges of the case, so its text is loaded afresh. The
        // header addresses 52/9 and 51/7 stay in the base object and serve as the fallback.
        t.base.set_text_buffer(new_text_buffer());
        t.base.write_bytes(c.text.data(), c.text.size());
        BaseAddress from, to;
        t.base.get_addresses(from, to);
        auto same = [](const BaseAddress& a, const BaseAddress& b) {
            return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
        };
        EXPECT_TRUE(same(from, c.from)) << c.name << ": from " << base_address_text(from);
        EXPECT_TRUE(same(to, c.to)) << c.name << ": to " << base_address_text(to);
        // The single getters must agree with the combined scan.
        EXPECT_TRUE(same(t.base.get_from_address(), c.from)) << c.name;
        EXPECT_TRUE(same(t.base.get_to_address(), c.to)) << c.name;
    }
    default_zone() = saved_zone;
}

TEST(Serial, TwoSerialsInARowDiffer) {
    std::set<std::string> seen;
    // Calls this close together can fall into the same instant of the clock, and their serials
    // must differ even then.
    for (int i = 0; i < 5; ++i) {
        const std::string serial = new_msgid_serial();
        EXPECT_EQ(serial.size(), 8u);
        EXPECT_EQ(serial.find_first_not_of("0123456789abcdef"), std::string::npos) << serial;
        EXPECT_TRUE(seen.insert(serial).second) << serial;
    }
}

TEST(Serial, Formula) {
    BaseTimestamp ts;
    ts.year = 2000, ts.month = 1, ts.day = 9, ts.hour = 7, ts.minute = 5, ts.second = 3, ts.hundredths = 130;
    const uint32_t days = (2010u * 355u + 30u + 9u);
    // Unsigned arithmetic wraps modulo 2^32, which the day count of 713589 times 86400 already
    // exceeds. The hundredths fill the low 7 bits: 130 is reduced to 2 and does not carry into the
    // seconds.
    const uint32_t expected = (days * 86400u + 7u * 3600u + 5u * 60u + 3u) * 128u + 2u;  // wraps
    EXPECT_EQ(msgid_serial_value(ts), expected);
}

TEST(OriginLine, CutToSeventyNine) {
    struct Case {
        std::string origin;
        BaseAddress address;
        std::string expected;
    } cases[] = {
        {"My node", {3, 51, 7, 0}, " * Origin: My node (3:51/7)"},
        {"Point", {3, 51, 7, 1}, " * Origin: Point (3:51/7.1)"},
        {std::string(100, 'o'), {2, 5020, 1, 0}, " * Origin: " + std::string(79 - 11 - 11, 'o') + " (2:5020/1)"},
    };
    for (const auto& c : cases) {
        TextOnly t("");
        // Only the origin text is shortened, never the address. The prefix and " (2:5020/1)" take
        // 11 characters each, which leaves 57 of the 100 o's. The closing CR is not counted in the
        // 79.
        t.base.add_origin_line(c.origin, c.address);
        EXPECT_EQ(t.text(), c.expected + "\r");
        EXPECT_LE(c.expected.size(), 79u);
    }
    EXPECT_EQ(cases[2].expected.size(), 79u);
}

TEST(DosDate, PackAndUnpack) {
    BaseTimestamp ts;
    ts.year = 2024, ts.month = 12, ts.day = 31, ts.hour = 23, ts.minute = 59, ts.second = 59, ts.hundredths = 99;
    const uint32_t packed = pack_dos_date(ts);
    // The low half is the date: day, month from bit 5, and years since 1980 from bit 9, so 2024 is
    // stored as 44.
    EXPECT_EQ(packed & 0xFFFF, (31u | 12u << 5 | 44u << 9));
    // The high half is the time, with seconds stored in steps of two: 59 becomes 29.
    EXPECT_EQ(packed >> 16, (29u | 59u << 5 | 23u << 11));
    const BaseTimestamp back = unpack_dos_date(packed);
    EXPECT_EQ(back.year, 2024);
    EXPECT_EQ(back.month, 12);
    EXPECT_EQ(back.day, 31);
    EXPECT_EQ(back.hour, 23);
    EXPECT_EQ(back.minute, 59);
    // 29 steps of two seconds give 58, so an odd second does not survive the round trip, and
    // neither do the hundredths.
    EXPECT_EQ(back.second, 58);
    EXPECT_EQ(back.hundredths, 0);
}

TEST(Words, NthWordAndDecimal) {
    EXPECT_EQ(nth_word("  a  bb c", 2, " "), "bb");
    // Words count from 1, and the last argument is a set of separators: the text holds no " :" as
    // a whole, yet it splits at the colons. Runs of separators count as one, and a number past the
    // last word gives an empty string.
    EXPECT_EQ(nth_word("07:05:03", 3, " :"), "03");
    EXPECT_EQ(nth_word("a b", 3, " "), "");
    int32_t v = -1;
    // Leading zeros do not make the number octal, which would give 34. The whole word must be
    // digits and fit 32 bits, so a sign, a trailing letter, an empty word or an overflow is
    // refused.
    EXPECT_TRUE(read_decimal("0042", v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(read_decimal("4x", v));
    EXPECT_FALSE(read_decimal("", v));
    EXPECT_FALSE(read_decimal("99999999999", v));
    EXPECT_FALSE(read_decimal("-1", v));
}
