// The Squish base on real files: the bytes of a new base, posting, reading,
// rewriting in place and into other frames, killing, the name hash, the
// attribute word, control information and the last-read file. What the base
// writes is checked with the independent reader after every step.
#include <gtest/gtest.h>

#include "plugins/vellum/squish_base.h"
#include "sqjam_support.h"

using namespace tessera;
using namespace sqjam_test;
using vellum_test::read_file;

namespace {

// Posted messages carry this text twice, in the PID kludge and in the tear line, so the netmail
// test compares both places with this one constant.
const std::string library_id = "Vellum Handling Mail Library Plug-In v0.19.00-B5";

// Builds the header that a base without messages must have. Every byte that is not put explicitly
// stays zero, so the comparison also catches stray bytes in the counters, the chain ends and the
// unused tail.
std::string expected_new_header(const std::string& base) {
    std::string h(256, '\0');
    // Stores the low byte first whatever the host's byte order: put(0, 256, 2) gives the bytes 00
    // 01.
    auto put = [&](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) h[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(0, 256, 2);
    put(20, 1, 4);
    // The name field is 80 bytes and the cut at 79 leaves its last byte NUL. Count and text are
    // cut alike, so replace() swaps equal lengths and the header stays 256 bytes even for a path
    // of, say, 100 characters.
    h.replace(24, std::min<size_t>(base.size(), 79), base.substr(0, 79));
    // With no frames yet, the end of the data is the end of the header. The first message posted
    // therefore lands at 256, which the later tests rely on.
    put(120, 256, 4);
    put(124, 65535, 4);
    put(128, 32767, 2);
    put(130, 28, 2);
    return h;
}

// Three echomail messages posted through vellum.so.
std::string three_messages(Vellum& v, const TempDir& dir) {
    const std::string base = dir / "echo";
    for (int i = 1; i <= 3; ++i) {
        Post p;
        p.subject = "Message " + std::to_string(i);
        p.lines = {"Text of message " + std::to_string(i) + "."};
        // EXPECT is needed here because gtest's ASSERT macros return without a value, which does
        // not compile in a function that returns a string. A failed post is recorded and the loop
        // goes on.
        EXPECT_EQ(post(v, base, "ES", p), 0);
    }
    return base;
}

}  // namespace

TEST(SquishNew, ExactBytesOfANewBase) {
    TempDir dir;
    // Neither sub nor sub/dir exists yet, so create() has to make the missing directories as well
    // as the files.
    const std::string base = dir / "sub/dir/area";
    SquishBase sq;
    ASSERT_TRUE(sq.create(base));
    EXPECT_EQ(sq.highest(), 0);
    EXPECT_EQ(sq.count(), 0);
    ASSERT_TRUE(sq.close());
    EXPECT_EQ(read_file(base + ".sqd"), expected_new_header(base));
    EXPECT_TRUE(fs::exists(base + ".sqi"));
    EXPECT_EQ(fs::file_size(base + ".sqi"), 0u);
    // The object is closed by now, so this answer has to come from the files at the given path and
    // not from an open base.
    EXPECT_TRUE(sq.base_exists(base));
    EXPECT_TRUE(check_squish(base).empty());
}

TEST(SquishNew, OpenNamesTheMissingFile) {
    TempDir dir;
    SquishBase sq;
    EXPECT_FALSE(sq.open(dir / "none"));
    EXPECT_EQ(sq.status(), squish_no_data);
    // The data file is there but all zero, and the index is absent. The status must name the
    // missing index, and the object must not be left half open.
    vellum_test::write_file(dir / "half.sqd", std::string(256, '\0'));
    EXPECT_FALSE(sq.open(dir / "half"));
    EXPECT_EQ(sq.status(), squish_no_index);
    EXPECT_FALSE(sq.is_opened());
}

TEST(SquishNew, UpperCaseFilesAreFound) {
    TempDir dir;
    const std::string base = dir / "area";
    {
        SquishBase sq;
        ASSERT_TRUE(sq.create(base));
    }
    // One file is renamed entirely to upper case and the other only in its extension, so the two
    // have to be looked up separately, each with its own spelling.
    fs::rename(base + ".sqd", dir / "AREA.SQD");
    fs::rename(base + ".sqi", dir / "area.SQI");
    Vellum v;
    ASSERT_EQ(post(v, base, "ES", Post{}), 0);
    EXPECT_FALSE(fs::exists(base + ".sqd"));  // the existing files were used
    EXPECT_EQ(walk(v, base, "ES").size(), 1u);
}

TEST(SquishPost, NetmailStoredField_by_field) {
    TempDir dir;
    Vellum v;
    const std::string base = dir / "net";
    Post p;
    p.from_name = "Point Sender";
    p.from = "2:5020/1.3";
    p.to_name = "Sysop";
    p.to = "2:5020/2";
    p.subject = "Hello";
    // SCN comes before RRC here, but reading the message back gives "PVT LOC RRC SCN": the words
    // are rebuilt from bits, so the order given when posting is not kept.
    p.attributes = "PVT LOC SCN RRC";
    ASSERT_EQ(post(v, base, "NS", p), 0);
    EXPECT_EQ(check_squish(base), std::vector<std::string>{});

    const SquishBaseView view = read_squish(base);
    EXPECT_EQ(view.uid, 2u);
    EXPECT_EQ(view.num_msg, 1u);
    ASSERT_EQ(view.index.size(), 1u);
    EXPECT_EQ(view.index[0].frame, 256u);
    EXPECT_EQ(view.index[0].umsgid, 1u);
    EXPECT_EQ(view.index[0].hash, reference_squish_hash("Sysop"));
    const SquishMessage m = squish_message(view.sqd, 256);
    EXPECT_EQ(m.from, "Point Sender");
    EXPECT_EQ(m.to, "Sysop");
    EXPECT_EQ(m.subject, "Hello");
    // The sum is 0x32101. Four of the bits come from the four words posted; 0x20000 matches none
    // of them and is added by the base, as the attribute test also shows.
    EXPECT_EQ(m.attr, 0x20000u | 0x0001 | 0x0100 | 0x2000 | 0x10000);  // RRC is the Squish bit 0x2000
    EXPECT_EQ(m.umsgid, 1u);
    // Addresses are stored as zone, net, node and point. An address without a point, such as
    // 2:5020/2, gets 0 in the last place and reads back below as 2:5020/2.0.
    const uint16_t orig[4] = {2, 5020, 1, 3};
    const uint16_t dest[4] = {2, 5020, 2, 0};
    EXPECT_TRUE(std::equal(orig, orig + 4, m.orig));
    EXPECT_TRUE(std::equal(dest, dest + 4, m.dest));
    EXPECT_EQ(m.ftsc_date.size(), 19u);
    // The date is "dd Mmm yy" (9 characters), two blanks and "hh:mm:ss" (8), 19 in all. Only its
    // shape is checked here; the next test checks an exact value.
    EXPECT_EQ(m.ftsc_date.substr(9, 2), "  ");
    // Kludges live in the control information only, each starting with SOH.
    const std::string serial = m.control.substr(m.control.find("MSGID: ") + 18, 8);
    // INTL names the destination first and leaves points out; the sender's point 3 travels in FMPT
    // instead. No line ends separate the kludges, and a single NUL closes the block.
    EXPECT_EQ(m.control, S + "INTL 2:5020/2 2:5020/1" + S + "MSGID: 2:5020/1.3 " + serial + S + "FMPT 3" + S + "PID: " +
                             library_id + std::string(1, '\0'));
    EXPECT_EQ(m.text, "Body line.\r\r--- " + library_id + "\r" + std::string(1, '\0'));
    // 238 is the fixed size of the stored message header that precedes the control information.
    // The frame's own header is not counted in msg_length.
    EXPECT_EQ(m.frame.msg_length, 238 + m.control.size() + m.text.size());
    // A frame appended to the file is made exactly as long as its message. Slack appears only when
    // a frame is used again for something shorter.
    EXPECT_EQ(m.frame.frame_length, m.frame.msg_length);

    const auto read = walk(v, base, "NS");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].message_number, 1);
    EXPECT_EQ(read[0].from_name, "Point Sender");
    EXPECT_EQ(read[0].from_address, "2:5020/1.3");
    EXPECT_EQ(read[0].to_address, "2:5020/2.0");
    EXPECT_EQ(read[0].attributes, "PVT LOC RRC SCN");
    EXPECT_EQ(*read[0].lines, (std::vector<std::string>{S + "INTL 2:5020/2 2:5020/1", S + "MSGID: 2:5020/1.3 " + serial,
                                                          S + "FMPT 3", S + "PID: " + library_id, "Body line.", "",
                                                          "--- " + library_id}));
}

TEST(SquishPost, NumbersDatesAndLastRead) {
    TempDir dir;
    Vellum v;
    const std::string base = three_messages(v, dir);
    SquishBase sq;
    ASSERT_TRUE(sq.open(base));
    EXPECT_EQ(sq.highest(), 3);
    EXPECT_EQ(sq.count(), 3);
    sq.seek(2);
    ASSERT_TRUE(sq.open_message());
    // The order is hour, minute, second, a value not compared here, day, month, year. The second
    // is even, and so survives the packed DOS time of the Squish format, which counts in steps of
    // two seconds.
    const BaseTimestamp ts{13, 14, 16, 0, 29, 2, 2024};
    sq.set_written_date(ts);
    ASSERT_TRUE(sq.write_message());
    const BaseTimestamp back = sq.get_written_date();
    EXPECT_EQ(std::vector<int>({back.year, back.month, back.day, back.hour, back.minute, back.second}),
              std::vector<int>({2024, 2, 29, 13, 14, 16}));
    EXPECT_EQ(squish_message(read_file(base + ".sqd"), sq.current_frame()).ftsc_date, "29 Feb 24  13:14:16");

    EXPECT_EQ(sq.get_last_read(0), 0u);
    // Entries are 4 bytes each, indexed by user number. Writing user 3 first puts the value at
    // offset 12 and makes the file 16 bytes long, with the gap reading as 0.
    sq.set_last_read(3, 42);
    sq.set_last_read(0, 7);
    EXPECT_EQ(sq.get_last_read(3), 42u);
    EXPECT_EQ(sq.get_last_read(0), 7u);
    // User 4 lies beyond the end of the file. That reads as 0, and the size check that follows
    // shows that the question did not extend the file.
    EXPECT_EQ(sq.get_last_read(4), 0u);
    EXPECT_EQ(fs::file_size(base + ".sql"), 16u);
}

TEST(SquishSeek, ByUmsgidAndPosition) {
    TempDir dir;
    Vellum v;
    const std::string base = three_messages(v, dir);
    MessageRecord kill;
    kill.message_base_path = base;
    kill.type_of_base = "ES";
    kill.message_number = 2;
    ASSERT_EQ(v.killmessage(&kill, nullptr), 0);
    SquishBase sq;
    ASSERT_TRUE(sq.open(base));
    struct Case {
        int32_t seek, current, position;
    } cases[] = {{0, 1, 0}, {1, 1, 0}, {2, 3, 12}, {3, 3, 12}, {4, 0, 0}};
    // With message 2 gone, records 1 and 3 lie at byte positions 0 and 12. A seek lands on the
    // number asked for or the next higher one, so 2 finds 3. Seeking 4 finds nothing: current() is
    // 0, while position 0 is also that of the first record, so only current() tells the two cases
    // apart.
    for (const auto& c : cases) {
        sq.seek(c.seek);
        EXPECT_EQ(sq.current(), c.current) << c.seek;
        EXPECT_EQ(sq.current_pos(), c.position) << c.seek;
    }
    sq.seek(1);
    sq.seek_next();
    EXPECT_EQ(sq.current(), 3);
    sq.seek_next();
    EXPECT_FALSE(sq.seek_found());
    // Positioning by byte offset works again after the failed seek_next(): 12 is the record of
    // message 3, and one step back skips the killed number and reaches 1.
    sq.seek_pos(12);
    sq.seek_prev();
    EXPECT_EQ(sq.current(), 1);
    // Unlike seek(), exists() wants an exact match and does not move on to message 3.
    EXPECT_FALSE(sq.exists(2));
    EXPECT_TRUE(sq.exists(3));
}

TEST(SquishRewrite, InPlaceIntoFreeFrameAndAtTheEnd) {
    TempDir dir;
    Vellum v;
    const std::string base = three_messages(v, dir);
    SquishBase sq;
    ASSERT_TRUE(sq.open(base));
    sq.seek(2);
    ASSERT_TRUE(sq.open_message());
    const uint32_t second = sq.current_frame();
    // The first line of the stored text is a kludge. It is put in front of each new text so that
    // the rewritten message keeps its control information.
    const std::vector<std::string> kludges = {text_lines(sq)[0]};

    // Shorter: the same frame, its length kept.
    const uint32_t frame_length = squish_frame(read_file(base + ".sqd"), second).frame_length;
    set_text(sq, kludges[0] + "\rShort.\r");
    ASSERT_TRUE(sq.write_message());
    EXPECT_EQ(sq.current_frame(), second);
    SquishBaseView view = read_squish(base);
    EXPECT_EQ(squish_frame(view.sqd, second).frame_length, frame_length);
    EXPECT_EQ(squish_message(view.sqd, second).text, std::string("Short.\r") + '\0');
    EXPECT_EQ(check_squish(base), std::vector<std::string>{});

    // Longer: to the end of the file; the old frame becomes free.
    const uint64_t old_size = fs::file_size(base + ".sqd");
    set_text(sq, kludges[0] + "\r" + std::string(600, 'x') + "\r");
    ASSERT_TRUE(sq.write_message());
    EXPECT_EQ(sq.current_frame(), old_size);
    view = read_squish(base);
    EXPECT_EQ(view.free_chain, std::vector<uint32_t>{second});
    ASSERT_EQ(view.chain.size(), 3u);
    EXPECT_EQ(view.chain[1], old_size);  // still the second message
    EXPECT_EQ(view.index[1].frame, old_size);
    EXPECT_EQ(view.end, fs::file_size(base + ".sqd"));
    EXPECT_EQ(check_squish(base), std::vector<std::string>{});

    // Longer again: the 600-byte frame joins the free chain behind the first.
    const uint32_t middle = sq.current_frame();
    // The free frame left by the first move is too small for 1200 characters, so the message goes
    // to the end of the file once more.
    set_text(sq, kludges[0] + "\r" + std::string(1200, 'y') + "\r");
    ASSERT_TRUE(sq.write_message());
    view = read_squish(base);
    EXPECT_EQ(view.free_chain, (std::vector<uint32_t>{second, middle}));
    const uint32_t middle_length = squish_frame(view.sqd, middle).frame_length;

    // Message 1 grows past the first free frame: the first one large enough
    // is taken out of the free chain and used with its length.
    sq.seek(1);
    ASSERT_TRUE(sq.open_message());
    const uint32_t first = sq.current_frame();
    std::string grown;
    // text_lines() returns lines without their CR, so each gets one back. Leaving it out would run
    // the kludges and the body together.
    for (const auto& line : text_lines(sq)) grown += line + "\r";
    set_text(sq, grown + std::string(100, 'z') + "\r");
    ASSERT_TRUE(sq.write_message());
    // Message 1 grows by 101 bytes. Its old frame and the first free one were sized for texts of
    // equal length, so neither can hold it, and the search goes on to the second free frame.
    EXPECT_EQ(sq.current_frame(), middle);
    view = read_squish(base);
    EXPECT_EQ(view.free_chain, (std::vector<uint32_t>{second, first}));
    EXPECT_EQ(squish_frame(view.sqd, middle).frame_length, middle_length);
    EXPECT_LT(squish_frame(view.sqd, middle).msg_length, middle_length);
    // Chain and index follow message order and not file order: message 1 stays first in both
    // although its frame now lies behind that of message 3.
    EXPECT_EQ(view.chain.at(0), middle);
    EXPECT_EQ(view.index.at(0).frame, middle);
    EXPECT_EQ(check_squish(base), std::vector<std::string>{});
    ASSERT_TRUE(sq.close());

    const auto read = walk(v, base, "ES");
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].lines->at(read[0].lines->size() - 1), std::string(100, 'z'));
    EXPECT_EQ(read[1].lines->at(1), std::string(255, 'y'));  // lines come back cut to 255
    EXPECT_EQ(read[2].subject, "Message 3");
}

TEST(SquishKill, RecordsMoveUpAndFramesAreReused) {
    TempDir dir;
    Vellum v;
    const std::string base = three_messages(v, dir);
    const SquishBaseView before = read_squish(base);
    TestLog log(dir.path());
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = "ES";
    r.message_number = 2;
    ASSERT_EQ(v.killmessage(&r, &log), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DCtrl-Break disabled.", "DCtrl-Break restored.", "!VELLUM.DLL: Kill message #2"}));

    SquishBaseView view = read_squish(base);
    ASSERT_EQ(view.index.size(), 2u);
    EXPECT_EQ(view.index[1].umsgid, 3u);
    // Only the index record moves up; the frame of message 3 stays where it was, so killing copies
    // no message data.
    EXPECT_EQ(view.index[1].frame, before.index[2].frame);
    EXPECT_EQ(view.free_chain, std::vector<uint32_t>{before.index[1].frame});
    // Killing gives no number back: the next message will still be 4. This keeps numbers unique
    // for last-read values that refer to them.
    EXPECT_EQ(view.uid, 4u);
    EXPECT_EQ(check_squish(base), std::vector<std::string>{});
    {
        SquishBase sq;
        ASSERT_TRUE(sq.open(base));
        EXPECT_FALSE(sq.exists(2));
        EXPECT_EQ(sq.highest(), 3);
        EXPECT_EQ(sq.count(), 2);
    }
    // The two errors differ by the highest number, which is 3. Message 2 lies below it but is
    // gone, while 4 was not reached yet.
    EXPECT_EQ(v.killmessage(&r, nullptr), message_not_found);
    r.message_number = 4;
    EXPECT_EQ(v.killmessage(&r, nullptr), message_above_highest);

    // The first and the last go: both chain ends move, the chain empties.
    for (int32_t n : {1, 3}) {
        r.message_number = n;
        ASSERT_EQ(v.killmessage(&r, nullptr), 0);
        EXPECT_EQ(check_squish(base), std::vector<std::string>{}) << n;
    }
    view = read_squish(base);
    EXPECT_EQ(view.begin, 0u);
    EXPECT_EQ(view.last, 0u);
    // The frames are chained in the order of killing, 2, 1, 3, so the frame of message 2 is the
    // first to be offered to a new message.
    EXPECT_EQ(view.free_chain.size(), 3u);
    EXPECT_EQ(fs::file_size(base + ".sqi"), 0u);

    // A message of the same size takes the first free frame; the file stays.
    const uint64_t size = fs::file_size(base + ".sqd");
    Post p;
    // Subject and text have the same lengths as in the earlier messages, so the new message fits
    // the freed frame exactly and the file need not grow.
    p.subject = "Message 4";
    p.lines = {"Text of message 4."};
    ASSERT_EQ(post(v, base, "ES", p), 0);
    EXPECT_EQ(fs::file_size(base + ".sqd"), size);
    view = read_squish(base);
    EXPECT_EQ(view.index.at(0).frame, before.index[1].frame);
    // The number goes on from 4 although the base was empty: it comes from the header and not from
    // the messages present.
    EXPECT_EQ(view.index.at(0).umsgid, 4u);
    EXPECT_EQ(check_squish(base), std::vector<std::string>{});
    const auto read = walk(v, base, "ES");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].message_number, 4);
    EXPECT_EQ(read[0].subject, "Message 4");
}

TEST(SquishHash, PublishedValuesAndCase) {
    // The names cover the empty string, upper and lower case, a name longer than the usual 35
    // characters, and bytes from 0x80 up, which would be negative in a signed char.
    const std::vector<std::string> names = {"", "Sysop", "sysop", "SYSOP", "All", "Alice Sender",
                                            "A very long recipient name over 35 chars", "\x80\x9f\xa0 Cyr"};
    for (const auto& name : names) EXPECT_EQ(squish_hash(name), reference_squish_hash(name)) << name;
    EXPECT_EQ(squish_hash("Sysop"), squish_hash("sysop"));
    // Each step shifts the hash left by 4 and adds the lower-case letter: 'a' gives 0x61, 'l'
    // gives 0x610 + 0x6C = 0x67C, and the second 'l' gives 0x67C0 + 0x6C = 0x682C.
    EXPECT_EQ(squish_hash("All"), 0x682Cu);
}

TEST(SquishAttributes, FlagsToBits) {
    struct Case {
        uint32_t flag, bit;
    } cases[] = {{attr_private, 0x1},          {attr_crash, 0x2},         {attr_received, 0x4},    {attr_sent, 0x8},
                 {attr_attach, 0x10},          {attr_transit, 0x20},      {attr_orphan, 0x40},     {attr_kill_sent, 0x80},
                 {attr_local, 0x100},          {attr_hold, 0x200},        {attr_file_request, 0x800},
                 {attr_receipt_req, 0x1000},   {attr_audit_req, 0x4000},  {attr_scanned, 0x10000}, {attr_receipt, 0x2000},
                 {attr_update_req, 0x8000},    {attr_deleted, 0}};
    for (const auto& c : cases) EXPECT_EQ(SquishBase::attribute_bit(c.flag), c.bit) << std::hex << c.flag;

    TempDir dir;
    SquishBase sq;
    ASSERT_TRUE(sq.create(dir / "a"));
    ASSERT_TRUE(sq.create_message());
    // The flag maps to bit 0, so setting it changes nothing and reports nothing; a caller can
    // notice only by reading it back.
    sq.set_attribute(attr_deleted, true);
    EXPECT_FALSE(sq.get_attribute(attr_deleted));  // no Squish bit
    sq.set_attribute(attr_receipt, true);
    EXPECT_TRUE(sq.get_attribute(attr_receipt));
    sq.set_attribute(attr_scanned, true);
    EXPECT_TRUE(sq.get_attribute(attr_scanned));
    ASSERT_TRUE(sq.write_message());
    // 0x2000 for the receipt and 0x10000 for scanned, plus the 0x20000 that no flag here set.
    EXPECT_EQ(squish_message(read_file(dir / "a.sqd"), 256).attr, 0x32000u);
}

TEST(SquishControl, KludgesOnlyAndRoundTrips) {
    struct Case {
        std::string name, text, control, body;
    } cases[] = {
        {"two kludges, no body", S + "A: 1\r" + S + "B: 2\r", S + "A: 1" + S + "B: 2", ""},
        {"kludges without final CR", S + "A: 1\r" + S + "B", S + "A: 1" + S + "B", ""},
        {"CR LF line ends", S + "A\r\nBody\r\n", S + "A", "Body\r\n"},
        {"no kludges", "Body\r", "", "Body\r"},
        {"kludge after the body stays in it", "Body\r" + S + "X\r", "", "Body\r" + S + "X\r"},
    };
    // Leading lines that start with SOH move into the control information and lose their line
    // ends; from the first other line on, the text is the body and is kept byte for byte, later
    // kludges and LFs included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string base = dir / "k";
        {
            // The inner block ends the writing object before the file is read and opened again, so
            // the second object sees only what reached the disk.
            SquishBase sq;
            ASSERT_TRUE(sq.create(base));
            ASSERT_TRUE(sq.create_message());
            set_text(sq, c.text);
            ASSERT_TRUE(sq.write_message());
        }
        const SquishMessage m = squish_message(read_file(base + ".sqd"), 256);
        EXPECT_EQ(m.control, c.control + std::string(1, '\0'));
        // The closing NUL counts, so a message without kludges still has a control length of 1.
        EXPECT_EQ(m.frame.clen, c.control.size() + 1);
        EXPECT_EQ(m.text, c.body + std::string(1, '\0'));
        EXPECT_EQ(check_squish(base), std::vector<std::string>{});
        SquishBase sq;
        ASSERT_TRUE(sq.open(base));
        sq.seek(1);
        ASSERT_TRUE(sq.open_message());
        std::vector<std::string> kludges;
        for (size_t at = 0; at < c.control.size();) {
            // The search starts one past the current SOH, or it would find the same one forever.
            // For A: 1 and B: 2 the second SOH is found at 5, which gives pieces of 5 characters
            // each.
            const size_t next = c.control.find('\x01', at + 1);
            kludges.push_back(c.control.substr(at, next == std::string::npos ? std::string::npos : next - at));
            at = next == std::string::npos ? c.control.size() : next;
        }
        std::vector<std::string> expected = kludges;
        for (size_t at = 0; at < c.body.size();) {
            size_t end = c.body.find('\r', at);
            if (end == std::string::npos) end = c.body.size();
            expected.push_back(c.body.substr(at, end - at));
            at = end + 1;
            // The LF of a CR LF pair belongs to the line end: "Body\r\n" gives the single line
            // "Body", with no empty line after it.
            if (at < c.body.size() && c.body[at] == '\n') ++at;
        }
        EXPECT_EQ(text_lines(sq), expected);
        // Opening only the header leaves the body out, so the same call now returns just the
        // kludges.
        ASSERT_TRUE(sq.open_message_header());
        EXPECT_EQ(text_lines(sq), kludges);
    }
}
