// Squish and JAM bases that other programs write and maintain too: bases
// after the husky library's kill, after crashmail's keep-numbers maintenance,
// with every Squish attribute bit and with the FLAGS kludge. Tessera must read
// what they hold, leave every byte alone when it only reads, and post and
// kill so that the other programs find the structure they write themselves.
#include <gtest/gtest.h>

#include "plugins/vellum/jam_base.h"
#include "plugins/vellum/squish_base.h"
#include "sqjam_support.h"

using namespace tessera;
using namespace sqjam_test;
using vellum_test::read_file;
using vellum_test::snapshot;

namespace {

using Expected = vellum_test::ExpectedMessage;
using vellum_test::expect_messages;
using vellum_test::numbers_of;

// A message of the husky library's kill fixtures, as the manifests list it.
// Squish keeps the PATH line in the text, JAM in a subfield: both read back
// alike.
Expected kill_test(int n, const std::string& to, const std::string& subject, const std::vector<std::string>& body) {
    // The number is worked into every identifying part. For 4 this gives Echo Writer 4, address
    // 2:5020/4.0, MSGID serial 00000004 and SEEN-BY 5020/1 14. Only one digit keeps the serial at
    // eight characters.
    const std::string id = std::to_string(n);
    Expected e{n, "Echo Writer " + id, "2:5020/" + id + ".0", to, "", subject, "", {}};
    e.lines = {S + "MSGID: 2:5020/" + id + " 0000000" + id, S + "PID: fixtool 1"};
    e.lines.insert(e.lines.end(), body.begin(), body.end());
    e.lines.push_back("--- fixtool");
    // The Origin line names the node without a point, while from_address above carries the .0 that
    // the reader returns.
    e.lines.push_back(" * Origin: Kill test (2:5020/" + id + ")");
    e.lines.push_back("SEEN-BY: 5020/1 1" + id);
    e.lines.push_back(S + "PATH: 5020/" + id);
    return e;
}

Expected kill_message(int n, const std::string& to) {
    std::vector<std::string> body = {"Body of message " + std::to_string(n) + "."};
    // Only the JAM list below asks for message 2; in the Squish fixtures it is the killed one.
    if (n == 2) {
        body.push_back("It has two more lines so that its frame is");
        body.push_back("large enough for a later short message.");
    }
    return kill_test(n, to, "Kill test message " + std::to_string(n), body);
}

// Number 2 is missing and the later messages keep theirs, so place and number part from here on:
// message 3 is the second in the list.
std::vector<Expected> squish_killed() {
    return {kill_message(1, "All"), kill_message(3, "Alice Sender"), kill_message(4, "Bob Receiver"),
            kill_message(5, "All")};
}

// The numbers go on at 6 and 7; the gap at 2 is not filled even though a new message may take the
// freed frame.
std::vector<Expected> squish_killed_after() {
    std::vector<Expected> e = squish_killed();
    e.push_back(kill_test(6, "Carol", "Written after the kill 6", {"Short 6."}));
    e.push_back(kill_test(7, "All", "Written after the kill 7",
                          {"Message 7 is longer than the freed frame of message 2, so it goes to the end of the file."}));
    return e;
}

// In this base the killed message is number 3, not 2 as in the Squish one.
std::vector<Expected> jam_killed() {
    return {kill_message(1, "All"), kill_message(2, "Sysop"), kill_message(4, "Bob Receiver"),
            kill_message(5, "All")};
}

// crashmail's messages 4..10; 1..3 were deleted by its maintenance.
std::vector<Expected> jam_keepnum() {
    std::vector<Expected> e;
    for (int n = 4; n <= 10; ++n) {
        char serial[16];
        // Each message's serial lies 0x100 above the one before, counted from message 1. For
        // message 4 that is 0x2280ae00 + 0x300, printed as 2280b100. Eight digits and the
        // terminating zero fit the buffer.
        std::snprintf(serial, sizeof serial, "%08x", 0x2280ae00u + 0x100u * static_cast<unsigned>(n - 1));
        const std::string id = std::to_string(n);
        e.push_back({n, "Toss Writer " + id, "2:5020/2.0", "All", "", "Keepnum message " + id, "SNT",
                     {S + "MSGID: 2:5020/2 " + serial, "Line one of message " + id + ".", "Line two.",
                      "--- CrashWrite II/Linux 1.7", " * Origin: Keepnum origin (2:5020/2.0)", S + "PATH: 5020/1"}});
    }
    return e;
}

// The tests below compute the index hash and CRC from this recipient name and look for this
// subject, so changing either here means changing them there. The sender differs from those in the
// fixtures, which lets the post be told apart from them.
Post tessera_post() {
    Post p;
    p.from_name = "Tessera Writer";
    p.from = "2:5020/9";
    p.to_name = "Mixed Reader";
    p.to = "";
    p.subject = "Posted by Tessera";
    p.lines = {"Between the other program's messages."};
    return p;
}

// Tessera reads every earlier message unchanged and its own post last.
void expect_read_back(Vellum& v, const std::string& base, const std::string& type, const std::vector<Expected>& before,
                      int32_t number) {
    // The expected number is passed in because gaps keep it from following from the count: with
    // four messages left in the killed Squish base, the new one is number 6.
    const auto read = walk(v, base, type);
    // Guards the iterator arithmetic and back() below, which need at least one message.
    ASSERT_EQ(read.size(), before.size() + 1);
    expect_messages(std::vector<MessageRecord>(read.begin(), read.end() - 1), before);
    EXPECT_EQ(read.back().message_number, number);
    EXPECT_EQ(read.back().subject, "Posted by Tessera");
    EXPECT_EQ(read.back().from_address, "2:5020/9.0");
}

// The base is named by path and type in the record itself, and the message by its number, not by
// its place in the index. The result is 0 on success and message_not_found for a number that is
// already gone.
uint8_t kill_number(Vellum& v, const std::string& base, const std::string& type, int32_t number) {
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = type;
    r.message_number = number;
    return v.killmessage(&r, nullptr);
}

}  // namespace

// --- Squish ---------------------------------------------------------------------

TEST(SharedSquish, ReadingBasesWithBlankIndexRecords) {
    struct Case {
        std::string fixture;
        std::vector<Expected> messages;
        std::vector<std::string> dates;
    } cases[] = {
        {"smapi/squish-killed/test", squish_killed(),
         {"2024-02-01 10:01:00", "2024-02-03 10:03:00", "2024-02-04 10:04:00", "2024-02-05 10:05:00"}},
        {"smapi/squish-killed-after/test", squish_killed_after(),
         {"2024-02-01 10:01:00", "2024-02-03 10:03:00", "2024-02-04 10:04:00", "2024-02-05 10:05:00", "2024-02-06 10:06:00",
          "2024-02-07 10:07:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        Vellum v;
        const std::string base = copy_fixture_base(dir, c.fixture);
        // Taken before the first access, so that anything written on opening, reading or closing
        // shows in the comparison at the end.
        const auto before = snapshot(dir.path());
        expect_messages(walk(v, base, "ES"), c.messages);
        EXPECT_EQ(written_dates<SquishBase>(base), c.dates);
        SquishBase sq;
        ASSERT_TRUE(sq.open(base));
        // The count is of messages still there, not the highest number: 4 for messages 1, 3, 4 and
        // 5.
        EXPECT_EQ(sq.count(), static_cast<int32_t>(c.messages.size()));
        EXPECT_FALSE(sq.exists(2));  // killed, never reused
        // Closed before the last comparison, so that a write made on closing would be caught as
        // well.
        sq.close();
        EXPECT_EQ(snapshot(dir.path()), before);  // no byte changed, no file added
    }
}

TEST(SharedSquish, PostGoesToTheRecordOfItsNumber) {
    // The record of message n lives at (n-1)*12: over the blank record the
    // kill left, then behind the other program's own later posts.
    struct Case {
        std::string fixture;
        std::vector<Expected> before;
        // The n of the offset is the place among the messages still there, while umsgid goes on
        // from the base's own counter. With four messages before it the post is the fifth record,
        // at (5-1)*12 = 48, yet its umsgid is 6. In the second base it is the seventh record, at
        // 72, with umsgid 8.
        uint32_t record_at, umsgid;
    } cases[] = {
        {"smapi/squish-killed/test", squish_killed(), 48, 6},
        {"smapi/squish-killed-after/test", squish_killed_after(), 72, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        Vellum v;
        const std::string base = copy_fixture_base(dir, c.fixture);
        // Saved before posting, because the post changes the index file in place.
        const std::string old_sqi = read_file(base + ".sqi");
        ASSERT_EQ(post(v, base, "ES", tessera_post()), 0);

        // The independent reader: counters, index position, chains.
        EXPECT_EQ(check_squish(base, false), std::vector<std::string>{});
        const SquishBaseView view = read_squish(base);
        // Both counters follow the number of messages and not the numbers given out: 5 after the
        // first post, while uid moves on to 7.
        EXPECT_EQ(view.num_msg, c.before.size() + 1);
        EXPECT_EQ(view.high_msg, c.before.size() + 1);
        EXPECT_EQ(view.uid, c.umsgid + 1);
        // The index ends right behind the new record, 48 + 12 = 60 bytes in the first case. A
        // blank record left behind the new one would make it longer.
        EXPECT_EQ(view.sqi.size(), c.record_at + 12u);
        // The records before the new one must stay as they were, byte for byte.
        EXPECT_EQ(view.sqi.substr(0, c.record_at), old_sqi.substr(0, c.record_at));
        EXPECT_TRUE(view.beyond.empty());
        ASSERT_EQ(view.index.size(), c.before.size() + 1);
        const auto& record = view.index.back();
        EXPECT_EQ(record.umsgid, c.umsgid);
        EXPECT_EQ(record.hash, reference_squish_hash("Mixed Reader"));
        // Index and frame chain are two separate ways to the messages; the new frame has to be
        // last in both.
        EXPECT_EQ(view.chain.back(), record.frame);
        const SquishMessage m = squish_message(view.sqd, record.frame);
        EXPECT_EQ(m.subject, "Posted by Tessera");
        EXPECT_EQ(m.umsgid, c.umsgid);
        std::vector<uint32_t> umsgids;
        for (const auto& r : view.index) umsgids.push_back(r.umsgid);
        std::vector<uint32_t> expected_ids;
        for (const auto& e : c.before) expected_ids.push_back(static_cast<uint32_t>(e.number));
        expected_ids.push_back(c.umsgid);
        // The gap stays visible in the index: 1, 3, 4, 5 and then 6 in the first case.
        EXPECT_EQ(umsgids, expected_ids);

        expect_read_back(v, base, "ES", c.before, static_cast<int32_t>(c.umsgid));
    }
}

TEST(SharedSquish, KillMovesRecordsUpAndFreesTheFrame) {
    TempDir dir;
    Vellum v;
    const std::string base = copy_fixture_base(dir, "smapi/squish-killed/test");
    const SquishBaseView before = read_squish(base);
    // Message 3 is the second record of the index, so the two records behind it have to move up.
    ASSERT_EQ(kill_number(v, base, "ES", 3), 0);
    EXPECT_EQ(check_squish(base, false), std::vector<std::string>{});
    const SquishBaseView view = read_squish(base);
    EXPECT_EQ(view.num_msg, 3u);
    EXPECT_EQ(view.high_msg, 3u);
    EXPECT_EQ(view.uid, 6u);  // numbers are never given back
    ASSERT_EQ(view.index.size(), 3u);
    EXPECT_EQ(view.index[0].frame, before.index[0].frame);
    // The old third and fourth records close the gap. They keep their frames, as only the index
    // moves and no message text is copied.
    EXPECT_EQ(view.index[1].frame, before.index[2].frame);
    EXPECT_EQ(view.index[2].frame, before.index[3].frame);
    // File offsets of the frames of messages 1, 4 and 5. The frame at 1145, that of message 3, is
    // now bridged by the links of its neighbours.
    EXPECT_EQ(view.chain, (std::vector<uint32_t>{256, 1548, 1951}));
    // The other program's free frame stays first; the killed one follows it.
    EXPECT_EQ(view.free_chain, (std::vector<uint32_t>{659, 1145}));
    // Type 1 marks a free frame. Its links have to agree with the free list in both directions,
    // which the two lines below check.
    EXPECT_EQ(squish_frame(view.sqd, 1145).type, 1);
    EXPECT_EQ(squish_frame(view.sqd, 1145).prev, 659u);
    EXPECT_EQ(squish_frame(view.sqd, 659).next, 1145u);
    EXPECT_EQ(numbers_of(walk(v, base, "ES")), (std::vector<int32_t>{1, 4, 5}));
}

TEST(SharedSquish, AttributeBitsOfOtherWriters) {
    TempDir dir;
    Vellum v;
    const std::string base = copy_fixture_base(dir, "smapi/squish-attrs/attrs");
    const auto before = snapshot(dir.path());
    // One message per bit, in the order of the manifest: Direct (0x0400),
    // Imm and Locked have no keyword.
    const std::vector<std::string> expected = {"",    "PVT", "CRA", "RCV", "SNT", "ATT", "TRS", "ORP", "K/S", "LOC", "HLD",
                                               "",    "FRQ", "RRQ", "RRC", "ARQ", "URQ", "SCN", "",    "",    ""};
    const auto read = walk(v, base, "NS");
    // The loop below indexes the expected list by what was read, so the sizes must agree first.
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].attributes, expected[i]) << "message " << i + 1;
    EXPECT_EQ(read.back().to_name, "\x91\x88\x91\x8e\x8f Sysop");
    // Compared here because the rest of the test writes to the same copy.
    EXPECT_EQ(snapshot(dir.path()), before);

    // A rewrite keeps every bit, Squish's own included, and the index hash
    // with its received bit.
    const std::string old_sqi = read_file(base + ".sqi");
    SquishBase sq;
    ASSERT_TRUE(sq.open(base));
    // Messages 4, 15 and 17 read back as RCV, RRC and URQ. The bits of 19 and 20 have no keyword,
    // so a rewrite that went by way of the keyword text would lose them.
    for (int32_t n : {4, 15, 17, 19, 20}) {
        sq.seek(n);
        ASSERT_TRUE(sq.open_message()) << n;
        // The attribute word is taken from the file itself, since the keywords cannot show every
        // bit.
        const uint32_t attr = squish_message(read_file(base + ".sqd"), sq.current_frame()).attr;
        sq.set_subject("Rewritten " + std::to_string(n));
        ASSERT_TRUE(sq.write_message()) << n;
        // Read while the base is still open, so write_message() must have brought the change to
        // disk by the time it returns. The frame offset is asked for again, not kept from before
        // the write.
        const SquishMessage m = squish_message(read_file(base + ".sqd"), sq.current_frame());
        EXPECT_EQ(m.attr, attr) << n;
        EXPECT_EQ(m.subject, "Rewritten " + std::to_string(n));
    }
    sq.close();
    // Index 3 is message 4, the received one. The top bit of the hash is its received mark, and a
    // hash computed afresh from the name alone would drop it.
    EXPECT_EQ(read_squish(base).index[3].hash, 0xbb47eaf4u);
    // 36 bytes are the three records in front of message 4, which no rewrite may touch.
    EXPECT_EQ(read_file(base + ".sqi").substr(0, 36), old_sqi.substr(0, 36));
    EXPECT_EQ(check_squish(base, false), std::vector<std::string>{});
}

// Each attr value is 0x20000, which is set even when no attribute is asked for, plus the bit of
// the keyword: RCV adds 4 and gives 0x20004. Of the four hashes only that of RCV has its top bit
// set, so the other attributes must leave the hash alone.
TEST(SharedSquish, PostedAttributesAndHashes) {
    struct Case {
        std::string attributes, to_name;
        uint32_t attr, hash;
    } cases[] = {
        {"RCV", "Attr Rcvd", 0x20004, 0xbb47eaf4},
        {"RRC", "Attr IsRetRec", 0x22000, 0x6abffff3},
        {"URQ", "Attr FileUpdReq", 0x28000, 0x3fc6f8f1},
        {"", "\x91\x88\x91\x8e\x8f Sysop", 0x20000, 0x71fb1c70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes + " " + c.to_name);
        TempDir dir;
        Vellum v;
        // Nothing exists at this path yet, so the post has to create the base.
        const std::string base = dir / "net";
        Post p;
        p.to_name = c.to_name;
        p.attributes = c.attributes;
        ASSERT_EQ(post(v, base, "NS", p), 0);
        const SquishBaseView view = read_squish(base);
        ASSERT_EQ(view.index.size(), 1u);
        EXPECT_EQ(view.index[0].hash, c.hash);
        EXPECT_EQ(squish_message(view.sqd, view.index[0].frame).attr, c.attr);
        EXPECT_EQ(check_squish(base), std::vector<std::string>{});
        // The 0x20000 bit has no keyword and must not show up when the message is read back.
        EXPECT_EQ(walk(v, base, "NS").at(0).attributes, c.attributes);
    }
}

// --- JAM ------------------------------------------------------------------------

TEST(SharedJam, ReadingBasesWithDeletedMessages) {
    struct Case {
        std::string fixture;
        std::vector<Expected> messages;
        // count is of the messages not deleted, 4 and 7. highest lies one past the last of them, 6
        // after message 5 and 11 after message 10, and is the number a post into these bases gets
        // in the next test.
        int32_t count, highest;
    } cases[] = {
        // The husky library's kill: index record blanked, header marked.
        {"smapi/jam-killed/test", jam_killed(), 4, 6},
        // crashmail's maintenance: only the headers are marked.
        {"crashmail/jam-keepnum/keep", jam_keepnum(), 7, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        Vellum v;
        const std::string base = copy_fixture_base(dir, c.fixture);
        const auto before = snapshot(dir.path());
        expect_messages(walk(v, base, "EJ"), c.messages);
        JamBase jam;
        ASSERT_TRUE(jam.open(base));
        EXPECT_EQ(jam.count(), c.count);
        EXPECT_EQ(jam.highest(), c.highest);
        jam.close();
        // No byte changed, and a missing .jlr is still missing.
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(SharedJam, PostAppendsAndCountsAsTheFormatSays) {
    struct Case {
        std::string fixture;
        std::vector<Expected> before;
        int32_t number;
        // active grows by the one new message, from 4 to 5 and from 7 to 8. Deleted messages do
        // not count in it, though they still take up numbers.
        uint32_t active, mod_counter;
    } cases[] = {
        {"smapi/jam-killed/test", jam_killed(), 6, 5, 4},
        {"crashmail/jam-keepnum/keep", jam_keepnum(), 11, 8, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        Vellum v;
        const std::string base = copy_fixture_base(dir, c.fixture);
        // The whole old base is kept in memory, as the checks below compare it with the new files
        // piece by piece.
        const JamBaseView old = read_jam(base);
        ASSERT_EQ(post(v, base, "EJ", tessera_post()), 0);

        // The independent reader: appended header, text and index record,
        // counters, numbering.
        EXPECT_EQ(check_jam(base), std::vector<std::string>{});
        const JamBaseView view = read_jam(base);
        EXPECT_EQ(view.active, c.active);
        EXPECT_EQ(view.mod_counter, c.mod_counter);
        // The first 1024 bytes are the base header, whose counters a post has to change.
        // Everything behind it, the headers of deleted messages included, must stay.
        EXPECT_EQ(view.jhr.substr(1024, old.jhr.size() - 1024), old.jhr.substr(1024));
        // Unlike in Squish, the records of deleted messages are kept. Removing one would renumber
        // all that follow, as a JAM number comes from the place in the index.
        EXPECT_EQ(view.jdx.substr(0, old.jdx.size()), old.jdx);
        EXPECT_EQ(view.jdt.substr(0, old.jdt.size()), old.jdt);
        ASSERT_EQ(view.index.size(), old.index.size() + 1);
        // The old file size as offset shows that the header was appended and did not take the room
        // of a deleted one.
        EXPECT_EQ(view.index.back().offset, old.jhr.size());
        // JAM takes the CRC over the name in lower case, so the posted Mixed Reader is looked up
        // as mixed reader.
        EXPECT_EQ(view.index.back().to_crc, reference_jam_crc("mixed reader"));
        const JamMessage& m = view.messages.back();
        EXPECT_EQ(m.number, static_cast<uint32_t>(c.number));
        EXPECT_EQ(m.msg_num, static_cast<uint32_t>(c.number));
        // Subfield 6 holds the subject.
        EXPECT_EQ(m.field(6), "Posted by Tessera");
        EXPECT_EQ(m.txt_offset, old.jdt.size());
        std::vector<uint32_t> live;
        for (const auto& message : view.live()) live.push_back(message.number);
        std::vector<uint32_t> expected_live;
        for (const auto& e : c.before) expected_live.push_back(static_cast<uint32_t>(e.number));
        expected_live.push_back(static_cast<uint32_t>(c.number));
        // live() leaves out the deleted messages, so the first case gives 1, 2, 4, 5 and the new
        // 6.
        EXPECT_EQ(live, expected_live);

        expect_read_back(v, base, "EJ", c.before, c.number);
    }
}

TEST(SharedJam, KillMarksTheHeaderAndKeepsTheNumbers) {
    struct Case {
        std::string fixture;
        int32_t number;
        std::vector<int32_t> after;
    } cases[] = {
        {"smapi/jam-killed/test", 2, {1, 4, 5}},
        {"crashmail/jam-keepnum/keep", 5, {4, 6, 7, 8, 9, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        Vellum v;
        const std::string base = copy_fixture_base(dir, c.fixture);
        const JamBaseView old = read_jam(base);
        // The place in the index is the number less the base's first number. With a first number
        // of 1, message 5 is slot 4 and its record starts at byte 32.
        const size_t slot = static_cast<size_t>(c.number) - old.base_num;
        const uint32_t header = old.index.at(slot).offset;
        ASSERT_EQ(kill_number(v, base, "EJ", c.number), 0);

        // Exactly what the husky library's kill leaves: the header's deleted
        // bit and TxtLen 0, the record blanked in place, ActiveMsgs down and
        // ModCounter up by one; nothing else moves.
        std::string jhr = old.jhr;
        put32(jhr, 8, old.mod_counter + 1);
        put32(jhr, 12, old.active - 1);
        // The deleted bit is added to the attribute word, which keeps the message's other
        // attributes.
        put32(jhr, header + 52, u32_at(old.jhr, header + 52) | 0x80000000u);
        put32(jhr, header + 64, 0);
        std::string jdx = old.jdx;
        // Both halves of the eight-byte record, the recipient's CRC and the header offset, become
        // all ones. The record itself stays, so the messages behind it keep their numbers.
        put32(jdx, slot * 8, 0xFFFFFFFF);
        put32(jdx, slot * 8 + 4, 0xFFFFFFFF);
        EXPECT_EQ(read_file(base + ".jhr"), jhr);
        EXPECT_EQ(read_file(base + ".jdx"), jdx);
        // The text of the killed message remains in the file; only the header's length of 0 lets
        // go of it.
        EXPECT_EQ(read_file(base + ".jdt"), old.jdt);
        EXPECT_EQ(check_jam(base), std::vector<std::string>{});
        EXPECT_EQ(numbers_of(walk(v, base, "EJ")), c.after);
        // A second kill of the same number finds the blanked record and has to report the message
        // as missing.
        EXPECT_EQ(kill_number(v, base, "EJ", c.number), message_not_found);
    }
}

TEST(SharedJam, FlagsKludgeOfOtherWriters) {
    TempDir dir;
    Vellum v;
    const std::string base = copy_fixture_base(dir, "smapi/jam-flags/flags");
    const auto before = snapshot(dir.path());
    // KFS comes from the kludge and is shown among the attributes, so the FLAGS line is not
    // returned in the text a second time.
    expect_messages(walk(v, base, "NJ"),
                    {{1, "Flags Writer", "2:5020/1.0", "Flags Receiver", "2:5020/2.0", "REPORT.TXT", "PVT ATT LOC KFS",
                      {S + "MSGID: 2:5020/1 40000001", S + "TZUTC: 0300", S + "CHRS: CP866 2",
                       "A file-attach netmail with the kludge FLAGS KFS.", "--- fixtool"}}});
    EXPECT_EQ(snapshot(dir.path()), before);

    // Posted, the flags go where the other program puts them: subfield
    // FLAGS with the keywords only.
    Post p;
    p.attributes = "PVT KFS";
    ASSERT_EQ(post(v, base, "NJ", p), 0);
    // The fixture's own message is at the front of the list and the post at the back, which lets
    // both be checked for the same subfield.
    const JamBaseView view = read_jam(base);
    const JamMessage& posted = view.messages.back();
    EXPECT_EQ(posted.field(2003), "KFS");
    EXPECT_EQ(view.messages.front().field(2003), "KFS");
    // Subfield 2000 takes kludge lines that have no subfield of their own. FLAGS found there as
    // well would be stored twice.
    for (const auto& s : posted.subfields) EXPECT_FALSE(s.lo_id == 2000 && s.data.starts_with("FLAGS")) << s.data;
    EXPECT_EQ(check_jam(base), std::vector<std::string>{});
    EXPECT_EQ(walk(v, base, "NJ").back().attributes, "PVT KFS");
}

// --- all kinds ------------------------------------------------------------------

TEST(SharedBases, CallersOwnMsgidAndPidAreNotDoubled) {
    const std::string msgid = "2:5020/1 abcdef01";
    // The list holds plain character pointers; naming the loop variable a std::string converts
    // each one.
    for (const std::string type : {"NF", "EF", "NS", "ES", "NJ", "EJ"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        Vellum v;
        const std::string base = dir / "base";
        Post p;
        // The two control lines stand behind a line of body text, so they have to be found
        // anywhere in the message and not just at its top.
        p.lines = {"First line.", S + "MSGID: " + msgid, S + "PID: Caller 1", "Body."};
        ASSERT_EQ(post(v, base, type, p), 0);
        const auto read = walk(v, base, type);
        ASSERT_EQ(read.size(), 1u);
        std::vector<std::string> ids;
        for (const auto& line : *read[0].lines) {
            if (line.starts_with(S + "MSGID:") || line.starts_with(S + "PID:")) ids.push_back(line);
        }
        // The whole list is compared, so a MSGID or PID added by the poster fails the test, and so
        // does a lost or reordered one.
        EXPECT_EQ(ids, (std::vector<std::string>{S + "MSGID: " + msgid, S + "PID: Caller 1"}));
        if (type[1] == 'J') {
            const JamMessage m = read_jam(base).messages.at(0);
            // Subfield 4 holds the bare id without the MSGID: prefix, and the header's CRC is
            // taken over that same bare id.
            EXPECT_EQ(m.field(4), msgid);
            EXPECT_EQ(m.msgid_crc, reference_jam_crc(msgid));
            EXPECT_EQ(check_jam(base), std::vector<std::string>{});
        }
        if (type[1] == 'S') {
            EXPECT_EQ(check_squish(base), std::vector<std::string>{});
        }
    }
}
