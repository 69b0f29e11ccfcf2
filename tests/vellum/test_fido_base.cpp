// The *.MSG base and the text base on real directories.
#include <gtest/gtest.h>

#include "plugins/vellum/fido_msg_base.h"
#include "plugins/vellum/text_base.h"
#include "vellum_test_support.h"

using namespace tessera;
using namespace vellum_test;

TEST(FidoScan, NumberingWithGapsAndHugeNumbers) {
    TempDir dir;
    const MsgHeader h{"A", "B", "S", "01 Jan 24  00:00:00"};
    // Three of these count as messages: 1, 2 and 5, in any letter case. 70000 is too large for the
    // map and yet raises the highest number. The others have no plain number, the number 0 or
    // another extension.
    for (const char* name : {"1.MSG", "2.msg", "5.Msg", "README.MSG", "0.msg", "70000.msg", "x7.msg", "3.txt"}) {
        write_file(dir / name, msg_file(h, "Hi\r"));
    }
    std::filesystem::create_directory(dir / "9.msg");  // a directory is no message
    FidoMsgBase base;
    // The directory is scanned here, so the files must be in place before this call.
    ASSERT_TRUE(base.open(dir.path()));
    EXPECT_EQ(base.count(), 3);
    EXPECT_EQ(base.highest(), 70000);
    // 61440 is the first number beyond the map, which ends at 61439. Zero and negative numbers
    // must be answered without touching the map.
    struct Case {
        int32_t number;
        bool exists;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {5, true}, {9, false}, {70000, false}, {-1, false}, {61440, false}};
    for (const auto& c : cases) EXPECT_EQ(base.exists(c.number), c.exists) << c.number;
    // Seeking skips gaps and stops at the map's end instead of walking to 70000.
    base.seek(3);
    EXPECT_EQ(base.current(), 5);
    base.seek(6);
    // A current number of 0 means that the seek found nothing.
    EXPECT_EQ(base.current(), 0);
    base.set_current(5);
    // Going back from 5 passes over the gap at 3 and 4.
    base.seek_prev();
    EXPECT_EQ(base.current(), 2);
    // The upper-case file is opened under its own name.
    base.seek(1);
    ASSERT_TRUE(base.open_message());
    EXPECT_EQ(base.get_from(), "A");
    EXPECT_TRUE(base.close_message());
    // The second close has nothing to close. It reports that through its result and the status.
    EXPECT_FALSE(base.close_message());
    EXPECT_EQ(base.status(), fido_not_open);
}

TEST(FidoScan, CreateTakesNextNumberAndKillKeepsHighest) {
    TempDir dir;
    for (const char* name : {"1.msg", "2.msg", "5.msg"}) write_file(dir / name, msg_file({}, ""));
    FidoMsgBase base;
    ASSERT_TRUE(base.open(dir.path()));
    ASSERT_TRUE(base.create_message());
    // The new number is the highest plus one, 5 + 1. The gap at 3 and 4 is not filled.
    EXPECT_EQ(base.current(), 6);
    base.write_line("Text");
    ASSERT_TRUE(base.write_message());
    ASSERT_TRUE(base.close_message());
    EXPECT_TRUE(std::filesystem::exists(dir / "6.msg"));
    // The header takes 190 bytes, "Text" with its carriage return 5, and the final zero 1.
    EXPECT_EQ(read_file(dir / "6.msg").size(), 190u + 5u + 1u);
    base.seek(6);
    ASSERT_TRUE(base.kill_message());
    EXPECT_FALSE(std::filesystem::exists(dir / "6.msg"));
    // The kill lowers the count from 4 back to 3 but leaves the highest number at 6 for as long as
    // the base stays open.
    EXPECT_EQ(base.highest(), 6);
    EXPECT_EQ(base.count(), 3);
    ASSERT_TRUE(base.create_message());
    EXPECT_EQ(base.current(), 7);  // the killed number is not reused
    base.close_message();
}

TEST(FidoScan, CreateNeverEmptiesAFileWrittenSinceTheScan) {
    TempDir dir;
    FidoMsgBase base;
    ASSERT_TRUE(base.open(dir.path()));
    // The base was scanned while it was empty, so it would choose number 1. Creating has to notice
    // that the name is now taken and move on to 2.
    write_file(dir / "1.msg", msg_file({"Other program"}, "Keep me\r"));
    ASSERT_TRUE(base.create_message());
    EXPECT_EQ(base.current(), 2);
    base.close_message();
    EXPECT_EQ(read_file(dir / "1.msg"), msg_file({"Other program"}, "Keep me\r"));
}

TEST(FidoScan, MissingDirectory) {
    TempDir dir;
    FidoMsgBase base;
    EXPECT_FALSE(base.open(dir / "none"));
    EXPECT_EQ(base.status(), fido_no_directory);
    EXPECT_FALSE(base.is_opened());
    // Creating makes the missing parent directory as well, and the stored path ends in a slash so
    // that file names can be appended to it.
    ASSERT_TRUE(base.create(dir / "none/deeper"));
    EXPECT_TRUE(base.is_opened());
    EXPECT_EQ(base.path(), dir / "none/deeper/");
}

TEST(FidoMessage, TextAndFinalZero) {
    // The text size leaves out the final zero, but only when there is one. Taking one byte off in
    // every case would cost "Hi\r" its carriage return.
    struct Case {
        std::string name;
        std::string body;
        std::string text;
    } cases[] = {
        {"with zero", std::string("Hi\r") + '\0', "Hi\r"},
        {"without zero", "Hi\r", "Hi\r"},  // nothing lost
        {"empty", "", ""},
        {"just the zero", std::string(1, '\0'), ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "1.msg", msg_file({"From"}, c.body));
        FidoMsgBase base;
        ASSERT_TRUE(base.open(dir.path()));
        base.seek(1);
        ASSERT_TRUE(base.open_message()) << c.name;
        std::string text(base.text_size(), '\0');
        base.read_bytes(text.data(), text.size());
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(base.text_pos(), text.size());
    }
}

TEST(FidoMessage, TruncatedHeaderIsNotAMessage) {
    // 189 is the largest size that is still too short, one byte below a complete header. Opening
    // the header alone refuses these files too.
    for (size_t size : {0u, 1u, 100u, 189u}) {
        TempDir dir;
        write_file(dir / "1.msg", std::string(size, 'A'));
        FidoMsgBase base;
        ASSERT_TRUE(base.open(dir.path()));
        base.seek(1);
        EXPECT_FALSE(base.open_message()) << size;
        EXPECT_EQ(base.status(), fido_cannot_open);
        EXPECT_FALSE(base.open_message_header()) << size;
    }
}

TEST(FidoMessage, HeaderFieldsWithoutZeroStayInTheirField) {
    TempDir dir;
    std::string file = msg_file({}, "x\r");
    // The two names of 36 bytes and the subject of 72 fill the first 144 bytes. Without a limit
    // per field, the sender would run on through all of them.
    file.replace(0, 144, std::string(144, 'N'));  // names and subject without terminator
    write_file(dir / "1.msg", file);
    FidoMsgBase base;
    ASSERT_TRUE(base.open(dir.path()));
    base.seek(1);
    ASSERT_TRUE(base.open_message());
    EXPECT_EQ(base.get_from(), std::string(36, 'N'));
    EXPECT_EQ(base.get_subject(), std::string(72, 'N'));
}

TEST(FidoMessage, SettersCutToTheirFields) {
    FidoMsgBase base;
    base.set_from(std::string(50, 'f'));
    base.set_subject(std::string(80, 's'));
    // Setters keep one byte for the terminating zero, so 35 and 71 characters remain of fields
    // that are 36 and 72 wide. The getters in the test above return the full width when another
    // program left no zero.
    EXPECT_EQ(base.get_from(), std::string(35, 'f'));
    EXPECT_EQ(base.get_subject(), std::string(71, 's'));
}

TEST(FidoMessage, OpenHeaderReadsOnlyLeadingKludges) {
    TempDir dir;
    write_file(dir / "1.msg", msg_file({}, "AREA:X\r\x01MSGID: 1:2/3 4\r\x01PID: p\rBody\r\x01Via x\r"));
    write_file(dir / "2.msg", msg_file({}, "\x01MSGID: 1:2/3 4\rBody\r\x01Via x\r"));
    FidoMsgBase base;
    ASSERT_TRUE(base.open(dir.path()));
    base.seek(1);
    ASSERT_TRUE(base.open_message_header());
    // The AREA line in front is skipped, and reading stops at "Body". The Via kludge behind the
    // body is therefore not seen. Lines come back without their carriage return.
    EXPECT_EQ(base.read_line(256), "\x01MSGID: 1:2/3 4");
    EXPECT_EQ(base.read_line(256), "\x01PID: p");
    EXPECT_TRUE(base.end_of_text());
    base.seek(2);
    ASSERT_TRUE(base.open_message_header());
    // Only the MSGID line is loaded: 15 characters and the carriage return.
    EXPECT_EQ(base.text_size(), 16u);
}

TEST(FidoDates, ReadForms) {
    // Two-digit years are spread over two centuries: 71 and 99 become 1971 and 1999, 00 and 26
    // become 2000 and 2026. Parts that are missing or unreadable become 0, and the year then
    // becomes 2000. An unknown month such as Xyz gives month 0 without losing the day or the time.
    struct Case {
        std::string text;
        BaseTimestamp expected;  // hour, minute, second, hundredths, day, month, year
    } cases[] = {
        {"09 Jan 00  07:05:03", {7, 5, 3, 0, 9, 1, 2000}},
        {"09 Jan 00 07:05:03", {7, 5, 3, 0, 9, 1, 2000}},
        {"Sun 09 Jan 00 07:05", {7, 5, 0, 0, 9, 1, 2000}},
        {"09-01-00 07:05:03", {7, 5, 3, 0, 9, 1, 2000}},
        {"09 Jan 71  00:00:00", {0, 0, 0, 0, 9, 1, 1971}},
        {"16 dec 26  05:57:42", {5, 57, 42, 0, 16, 12, 2026}},
        {"31 Xyz 99  23:59:59", {23, 59, 59, 0, 31, 0, 1999}},
        {"garbage", {0, 0, 0, 0, 0, 0, 2000}},
        {"", {0, 0, 0, 0, 0, 0, 2000}},
        {"09 Jan", {0, 0, 0, 0, 9, 1, 2000}},
    };
    for (const auto& c : cases) {
        const BaseTimestamp ts = FidoMsgBase::parse_date_text(c.text);
        EXPECT_EQ(ts.year, c.expected.year) << c.text;
        EXPECT_EQ(ts.month, c.expected.month) << c.text;
        EXPECT_EQ(ts.day, c.expected.day) << c.text;
        EXPECT_EQ(ts.hour, c.expected.hour) << c.text;
        EXPECT_EQ(ts.minute, c.expected.minute) << c.text;
        EXPECT_EQ(ts.second, c.expected.second) << c.text;
    }
}

TEST(FidoDates, WrittenAndArrivedRoundTrip) {
    // The 42 hundredths have no place in the text and are dropped.
    BaseTimestamp ts{7, 5, 3, 42, 9, 1, 2000};
    EXPECT_EQ(FidoMsgBase::date_text(ts), "09 Jan 00  07:05:03");
    ts.year = 1999;
    ts.month = 13;
    EXPECT_EQ(FidoMsgBase::date_text(ts), "09 ??? 99  07:05:03");
    FidoMsgBase base;
    const BaseTimestamp when{23, 59, 58, 0, 31, 12, 2024};
    base.set_written_date(when);
    base.set_arrived_date(when);
    const BaseTimestamp written = base.get_written_date();
    const BaseTimestamp arrived = base.get_arrived_date();
    for (const auto& got : {written, arrived}) {
        EXPECT_EQ(got.year, 2024);
        EXPECT_EQ(got.month, 12);
        EXPECT_EQ(got.day, 31);
        EXPECT_EQ(got.hour, 23);
        EXPECT_EQ(got.minute, 59);
        EXPECT_EQ(got.second, 58);
    }
    // The packed written date sits at offset 176, the arrived one at 180.
    const uint8_t* h = base.header_bytes();
    // Both dates were set from the same moment, so their first words must agree. The next check
    // rules out that they agree only because both are still zero.
    EXPECT_EQ(h[176] | h[177] << 8, h[180] | h[181] << 8);
    EXPECT_NE(h[176] | h[177] << 8, 0);
}

TEST(FidoAttributes, FlagsMapToHeaderBits) {
    // A bit of 0 marks a flag that this header cannot hold: setting it changes nothing, and it
    // reads back as false.
    struct Case {
        uint32_t flag;
        uint16_t bit;
    } cases[] = {
        {attr_private, 0x0001}, {attr_kill_sent, 0x0080}, {attr_local, 0x0100}, {attr_hold, 0x0200},
        {attr_file_request, 0x0800}, {attr_receipt_req, 0x1000}, {attr_receipt, 0x2000},
        {attr_audit_req, 0x4000}, {attr_update_req, 0x8000}, {attr_scanned, 0}, {attr_deleted, 0},
    };
    for (const auto& c : cases) {
        // A new base for each row starts with a clear attribute word, so the whole word can be
        // compared with one bit.
        FidoMsgBase base;
        base.set_attribute(c.flag, true);
        const uint8_t* h = base.header_bytes();
        EXPECT_EQ(static_cast<uint16_t>(h[186] | h[187] << 8), c.bit) << std::hex << c.flag;
        EXPECT_EQ(base.get_attribute(c.flag), c.bit != 0) << std::hex << c.flag;
        base.set_attribute(c.flag, false);
        // h points into the live header, so it shows the cleared bit without being fetched again.
        EXPECT_EQ(h[186] | h[187] << 8, 0);
    }
}

TEST(FidoLastRead, TableOfUsers) {
    TempDir dir;
    FidoMsgBase base;
    ASSERT_TRUE(base.open(dir.path()));
    // A missing lastread file counts as 0 for the user and is not an error.
    EXPECT_EQ(base.get_last_read(0), 0u);
    // Each user has two bytes, low byte first, at twice the user number. User 2 is at offset 4 and
    // reads 3. The length 6 is given because the literal contains zeros.
    write_file(dir / "lastread", std::string("\x01\x00\x02\x00\x03\x00", 6));
    EXPECT_EQ(base.get_last_read(2), 3u);
    EXPECT_EQ(base.get_last_read(3), 0u);  // past the end of a 6-byte file
    base.set_last_read(1, 0x1234);
    EXPECT_EQ(base.get_last_read(1), 0x1234u);
    // Only bytes 2 and 3 change, to 34 12. The entries of users 0 and 2 stay as they were.
    EXPECT_EQ(read_file(dir / "lastread"), std::string("\x01\x00\x34\x12\x03\x00", 6));
    std::filesystem::remove(dir / "lastread");
    base.set_last_read(4, 7);  // created, grown to the entry
    // User 4 sits at offset 8, so the file must reach 10 bytes.
    EXPECT_EQ(read_file(dir / "lastread").size(), 10u);
    EXPECT_EQ(base.get_last_read(4), 7u);
}

TEST(TextBaseFiles, NumberingAndContents) {
    TempDir dir;
    write_file(dir / "3.TXT", "x");
    write_file(dir / "notes.TXT", "x");
    TextBase base;
    // Open always refuses a text base and leaves the status at 0. The base is entered through
    // create, even for a directory that exists.
    EXPECT_FALSE(base.open(dir.path()));
    EXPECT_EQ(base.status(), 0);
    ASSERT_TRUE(base.create(dir.path()));
    ASSERT_TRUE(base.create_message());
    // 3.TXT is counted in spite of its upper-case extension, notes.TXT has no number, and so the
    // next one is 4.
    EXPECT_EQ(base.current(), 4);
    base.set_from_address({1, 2, 3, 4}, true);  // no kludges in a text base
    base.set_from("ignored");
    base.write_line("Line one");
    ASSERT_TRUE(base.write_message());
    ASSERT_TRUE(base.close_message());
    EXPECT_EQ(read_file(dir / "4.txt"), std::string("Line one\r") + '\0');
    // A text base is for writing only: even the message just written cannot be opened.
    EXPECT_FALSE(base.open_message());
}
