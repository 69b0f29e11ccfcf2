// The JAM base on real files: the bytes of a new base, numbering, posting
// with subfields, kludge round trips, subfield limits, killing that keeps
// the numbers, dates and last-read records. What the base writes is checked
// with the independent reader after every step.
#include <gtest/gtest.h>

#include "plugins/vellum/jam_base.h"
#include "sqjam_support.h"

using namespace tessera;
using namespace sqjam_test;
using vellum_test::read_file;

namespace {

// Expected whole in both the PID subfield and the tearline, so it has to change together with the
// identifier the library writes.
const std::string library_id = "Vellum Handling Mail Library Plug-In v0.19.00-B5";

// Number and subject share one string, so a single comparison checks order, numbering and gaps.
std::vector<std::string> subjects(const std::vector<MessageRecord>& records) {
    std::vector<std::string> result;
    for (const auto& r : records) result.push_back(std::to_string(r.message_number) + " " + r.subject);
    return result;
}

std::string three_messages(Vellum& v, const TempDir& dir) {
    const std::string base = dir / "echo";
    for (int i = 1; i <= 3; ++i) {
        Post p;
        p.subject = "Message " + std::to_string(i);
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(post(v, base, "EJ", p), 0);
    }
    return base;
}

// Writes one message with `text` through the class and returns the base path.
std::string write_one(const TempDir& dir, const std::string& text) {
    // Going through the class instead of a post keeps the PID and tearline out. The message then
    // has four subfields of its own, two names and two addresses, and what follows them comes from
    // `text`; the kludge and limit tests count on that.
    const std::string base = dir / "one";
    JamBase jam;
    EXPECT_TRUE(jam.create(base));
    EXPECT_TRUE(jam.create_message());
    jam.set_from("From");
    jam.set_to("To");
    set_text(jam, text);
    EXPECT_TRUE(jam.write_message());
    return base;
}

// A new object opens the files, so the lines come from what was stored and not from the writer's
// memory.
std::vector<std::string> read_one(const std::string& base) {
    JamBase jam;
    EXPECT_TRUE(jam.open(base));
    jam.seek(1);
    EXPECT_TRUE(jam.open_message());
    return text_lines(jam);
}

}  // namespace

TEST(JamNew, ExactBytesOfANewBase) {
    TempDir dir;
    // Neither `deep` nor `deep/er` exists yet, so create has to make the directories as well.
    const std::string base = dir / "deep/er/area";
    // The creation time cannot be known exactly. Taking the clock before and after the create
    // gives bounds that hold even if a second passes in between.
    const uint32_t before = jam_time(timestamp_now());
    JamBase jam;
    ASSERT_TRUE(jam.create(base));
    ASSERT_TRUE(jam.close());
    const uint32_t after = jam_time(timestamp_now());
    const std::string jhr = read_file(base + ".jhr");
    ASSERT_EQ(jhr.size(), 1024u);
    EXPECT_EQ(jhr.substr(0, 4), std::string("JAM\0", 4));
    EXPECT_GE(u32_at(jhr, 4), before);
    EXPECT_LE(u32_at(jhr, 4), after);
    std::string rest = jhr;
    // With the time at bytes 4 to 7 blanked, the other 1020 bytes can be compared exactly:
    // signature, 0xFFFFFFFF at 16, base number 1 at 20, and zeros elsewhere.
    rest.replace(4, 4, std::string(4, '\0'));
    std::string expected(1024, '\0');
    expected.replace(0, 4, std::string("JAM\0", 4));
    put32(expected, 16, 0xFFFFFFFF);
    put32(expected, 20, 1);
    EXPECT_EQ(rest, expected);
    for (const char* ext : {".jdx", ".jdt", ".jlr"}) EXPECT_EQ(fs::file_size(base + ext), 0u) << ext;
    EXPECT_TRUE(jam.base_exists(base));
}

TEST(JamNew, FirstMessageNumbering) {
    TempDir dir;
    Vellum v;
    const std::string base = dir / "area";
    ASSERT_EQ(post(v, base, "EJ", Post{}), 0);
    JamBase jam;
    ASSERT_TRUE(jam.open(base));
    // The highest number is the base number plus the count of index records, 1 + 1 = 2, one past
    // the last message. That is why 2 lies within range and still does not exist.
    EXPECT_EQ(jam.highest(), 2);
    EXPECT_EQ(jam.count(), 1);
    EXPECT_TRUE(jam.exists(1));
    EXPECT_FALSE(jam.exists(2));
    EXPECT_FALSE(jam.exists(0));
    const JamBaseView view = read_jam(base);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].msg_num, 1u);
    // The first message header directly follows the 1024-byte base header.
    EXPECT_EQ(view.index[0].offset, 1024u);
    EXPECT_EQ(view.mod_counter, 1u);
    // Reading number 2 is a gap, 3 is above the highest.
    MessageRecord r;
    // The two codes differ at that upper bound: 2 equals the highest and is reported as not found,
    // 3 exceeds it.
    r.message_base_path = base;
    r.type_of_base = "EJ";
    r.message_number = 2;
    EXPECT_EQ(v.readheader(&r, nullptr), message_not_found);
    r.message_number = 3;
    EXPECT_EQ(v.readheader(&r, nullptr), message_above_highest);
}

TEST(JamPost, NetmailSubfieldsField_by_field) {
    TempDir dir;
    Vellum v;
    const std::string base = dir / "net";
    Post p;
    p.from = "2:5020/1.3";
    p.to = "2:5020/2.7";
    p.subject = "file.zip";
    // The four flags take different ways: PVT and ATT become attribute bits, KFS goes to subfield
    // 2003, and URQ is not stored, so it does not come back on reading.
    p.attributes = "PVT ATT KFS URQ";
    ASSERT_EQ(post(v, base, "NJ", p), 0);
    EXPECT_EQ(check_jam(base), std::vector<std::string>{});
    const JamBaseView view = read_jam(base);
    ASSERT_EQ(view.messages.size(), 1u);
    const JamMessage& m = view.messages[0];
    std::vector<std::pair<uint16_t, std::string>> got;
    for (const auto& s : m.subfields) got.emplace_back(s.lo_id, s.data);
    const std::string msgid = m.field(4);
    // 19 bytes are the address and a space, 11 together, plus an 8-character serial. The serial is
    // not predictable, so just the prefix is checked and the stored value is reused in the list
    // below.
    ASSERT_EQ(msgid.size(), 19u);
    EXPECT_EQ(msgid.substr(0, 11), "2:5020/1.3 ");
    // Order counts here, not only content. The subject appears twice, as subfield 6 and, with the
    // file attached, as subfield 9.
    EXPECT_EQ(got, (std::vector<std::pair<uint16_t, std::string>>{{2, "Sender"},
                                                                  {0, "2:5020/1.3"},
                                                                  {3, "Receiver"},
                                                                  {1, "2:5020/2.7"},
                                                                  {6, "file.zip"},
                                                                  {9, "file.zip"},
                                                                  {4, msgid},
                                                                  {2003, "KFS"},
                                                                  {7, library_id}}));
    // The sum is 0x02002004: the netmail type bit, private and attach. The echomail test expects
    // 0x01000000 instead.
    EXPECT_EQ(m.attribute, 0x02000000u | 0x4 | 0x2000);  // URQ has no bit
    EXPECT_EQ(m.text, "Body line.\r\r--- " + library_id + "\r");
    // The name is stored as "Receiver", but its index CRC is that of the lower-case form.
    EXPECT_EQ(view.index[0].to_crc, reference_jam_crc("receiver"));
    EXPECT_EQ(m.msgid_crc, reference_jam_crc(msgid));
    // 0xFFFFFFFF stands for no value: the message has neither a REPLY nor a password.
    EXPECT_EQ(m.reply_crc, 0xFFFFFFFFu);
    EXPECT_EQ(m.password_crc, 0xFFFFFFFFu);

    const auto read = walk(v, base, "NJ");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].from_address, "2:5020/1.3");
    EXPECT_EQ(read[0].to_address, "2:5020/2.7");
    EXPECT_EQ(read[0].subject, "file.zip");
    EXPECT_EQ(read[0].attributes, "PVT ATT KFS");
    // MSGID and PID return as kludge lines ahead of the body, while subfield 2003 returns as the
    // KFS attribute above and adds no line.
    EXPECT_EQ(*read[0].lines, (std::vector<std::string>{S + "MSGID: " + msgid, S + "PID: " + library_id, "Body line.", "",
                                                          "--- " + library_id}));
}

TEST(JamPost, EchomailWithoutRecipientAddress) {
    TempDir dir;
    Vellum v;
    const std::string base = dir / "echo";
    Post p;
    p.to = "";
    p.from = "2:5020/1";
    ASSERT_EQ(post(v, base, "EJ", p), 0);
    const JamMessage m = read_jam(base).messages.at(0);
    EXPECT_EQ(m.field(0), "2:5020/1.0");
    // With no recipient address given, subfield 1 repeats the sender's. Both gain the point that
    // the input left out, so 2:5020/1 becomes 2:5020/1.0.
    EXPECT_EQ(m.field(1), "2:5020/1.0");
    EXPECT_EQ(m.attribute, 0x01000000u);
    EXPECT_EQ(check_jam(base), std::vector<std::string>{});
}

TEST(JamKludges, RoundTrips) {
    // `stored` lists the subfields after the four fixed ones, `read` the lines the class gives
    // back. A prefix implied by the subfield id is dropped and rebuilt: MSGID is stored without
    // it, whereas CHRS in 2000 keeps its whole line. Via, SEEN-BY and PATH return below the body
    // even though they were written above it. FMPT and TOPT leave neither a subfield nor a line.
    struct Case {
        std::string line;
        std::vector<std::pair<uint16_t, std::string>> stored;
        std::vector<std::string> read;
    } cases[] = {
        {S + "MSGID: 1:2/3 abcd0123", {{4, "1:2/3 abcd0123"}}, {S + "MSGID: 1:2/3 abcd0123", "Body"}},
        {S + "REPLY: 1:2/3 1234", {{5, "1:2/3 1234"}}, {S + "REPLY: 1:2/3 1234", "Body"}},
        {S + "PID: Tool 1", {{7, "Tool 1"}}, {S + "PID: Tool 1", "Body"}},
        {S + "FLAGS: IMM", {{2003, "IMM"}}, {S + "FLAGS IMM", "Body"}},  // read back in the form others write
        {S + "FLAGS KFS", {{2003, "KFS"}}, {S + "FLAGS KFS", "Body"}},
        {S + "CHRS: CP866 2", {{2000, "CHRS: CP866 2"}}, {S + "CHRS: CP866 2", "Body"}},
        {S + "Via 2:5020/1 @20240101", {{8, "2:5020/1 @20240101"}}, {"Body", S + "Via 2:5020/1 @20240101"}},
        {"SEEN-BY: 5020/1 2", {{2001, "5020/1 2"}}, {"Body", "SEEN-BY: 5020/1 2"}},
        {S + "PATH: 5020/1", {{2002, "5020/1"}}, {"Body", S + "PATH: 5020/1"}},
        {S + "FMPT 3", {}, {"Body"}},
        {S + "TOPT 4", {}, {"Body"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        const std::string base = write_one(dir, c.line + "\rBody\r");
        const JamMessage m = read_jam(base).messages.at(0);
        std::vector<std::pair<uint16_t, std::string>> extra;
        // Starts at 4 to skip the names and addresses that write_one always causes.
        for (size_t i = 4; i < m.subfields.size(); ++i) extra.emplace_back(m.subfields[i].lo_id, m.subfields[i].data);
        EXPECT_EQ(extra, c.stored);
        EXPECT_EQ(m.text, "Body\r");
        EXPECT_EQ(read_one(base), c.read);
        EXPECT_EQ(check_jam(base), std::vector<std::string>{});
    }
    // INTL is no subfield: its addresses travel in subfields 0 and 1.
    TempDir dir;
    // INTL names the destination first and the origin second, so 1:1/1 ends up in subfield 1 and
    // 2:2/2 in subfield 0. TOPT adds its point to the destination, giving 1:1/1.4; the origin gets
    // .0.
    const JamMessage m = read_jam(write_one(dir, S + "INTL 1:1/1 2:2/2\r" + S + "TOPT 4\rBody\r")).messages.at(0);
    EXPECT_EQ(m.subfields.size(), 4u);
    EXPECT_EQ(m.field(0), "2:2/2.0");
    EXPECT_EQ(m.field(1), "1:1/1.4");
}

TEST(JamSubfields, LimitsAndCuts) {
    TempDir dir;
    // 80 kludges of 200 bytes: the ones that would pass 12288 bytes are left out.
    std::string text;
    // Without the leading \x01 a line holds 2 + 198 = 200 bytes, and with its 8-byte subfield
    // header it takes 208.
    for (int i = 0; i < 80; ++i) text += S + "K" + std::to_string(i % 10) + std::string(198, 'k') + "\r";
    text += std::string(300, 'b') + "\r";
    const std::string base = write_one(dir, text);
    const JamMessage m = read_jam(base).messages.at(0);
    EXPECT_LE(m.subfield_len, 12288u);
    // Less than one more kludge may be left free, so the writer has to fill the area rather than
    // stop early.
    EXPECT_GT(m.subfield_len, 12288u - 208);
    const size_t kept = m.subfields.size() - 4;
    // The four fixed subfields take 32 bytes of headers and 20 of data, 52 in all. 58 kludges
    // bring the area to 52 + 58 * 208 = 12116; a 59th would make 12324 and pass the limit, so 22
    // of the 80 are left out.
    EXPECT_EQ(kept, (m.subfield_len - 8 * 4 - (4 + 2 + 7 + 7)) / 208);
    EXPECT_EQ(m.text, std::string(255, 'b') + "\r");  // body lines are cut to 255
    EXPECT_EQ(check_jam(base), std::vector<std::string>{});

    // Long subfields of other writers read back cut to 255 bytes.
    const std::string raw = dir / "raw";
    // The raw writer puts in lengths the class itself would cut, so the cut tested here is the one
    // made on reading.
    write_raw_jam(raw, {{{{2, std::string(300, 'f')}, {6, std::string(256, 's')}, {2001, std::string(300, '1')}, {2000, "X"}},
                         "Text\r"}});
    JamBase jam;
    ASSERT_TRUE(jam.open(raw));
    jam.seek(1);
    ASSERT_TRUE(jam.open_message());
    EXPECT_EQ(jam.get_from(), std::string(255, 'f'));
    EXPECT_EQ(jam.get_subject(), std::string(255, 's'));
    // The limit applies to the data before its prefix is added, so the SEEN-BY line is 9 + 255 =
    // 264 bytes long. Subfield 2000 comes back as a kludge above the text.
    EXPECT_EQ(text_lines(jam), (std::vector<std::string>{S + "X", "Text", "SEEN-BY: " + std::string(255, '1')}));
}

TEST(JamKill, KeepsNumbersAndMarksTheHeader) {
    TempDir dir;
    Vellum v;
    const std::string base = three_messages(v, dir);
    const uint64_t jhr_size = fs::file_size(base + ".jhr");
    // Taken before the kill, which blanks the index record; afterwards nothing in the index leads
    // to this header.
    const uint32_t killed_header = read_jam(base).index[1].offset;
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = "EJ";
    r.message_number = 2;
    ASSERT_EQ(v.killmessage(&r, nullptr), 0);
    // Killing marks the header in place, so the file neither grows nor shrinks.
    EXPECT_EQ(fs::file_size(base + ".jhr"), jhr_size);
    EXPECT_EQ(fs::file_size(base + ".jdx"), 24u);  // the record keeps its place, blanked
    const JamBaseView view = read_jam(base);
    EXPECT_EQ(view.active, 2u);
    EXPECT_EQ(view.index[1].to_crc, 0xFFFFFFFFu);
    EXPECT_EQ(view.index[1].offset, 0xFFFFFFFFu);
    const JamMessage killed = jam_message(view, killed_header);
    EXPECT_TRUE(killed.deleted);
    EXPECT_EQ(killed.txt_len, 0u);
    // Three posts and one kill, counted once each.
    EXPECT_EQ(view.mod_counter, 4u);
    EXPECT_EQ(check_jam(base), std::vector<std::string>{});
    EXPECT_EQ(subjects(walk(v, base, "EJ")), (std::vector<std::string>{"1 Message 1", "3 Message 3"}));
    EXPECT_EQ(v.killmessage(&r, nullptr), message_not_found);  // nothing there any more
    r.message_number = 5;  // highest() is BaseMsgNum + 3 records
    EXPECT_EQ(v.killmessage(&r, nullptr), message_above_highest);
    // A new message takes the next number.
    Post p;
    p.subject = "Message 4";
    // The blanked record is not reused. Three records stay in the index, so the new one is the
    // fourth and gets 1 + 3 = 4.
    ASSERT_EQ(post(v, base, "EJ", p), 0);
    EXPECT_EQ(subjects(walk(v, base, "EJ")), (std::vector<std::string>{"1 Message 1", "3 Message 3", "4 Message 4"}));
    EXPECT_EQ(check_jam(base), std::vector<std::string>{});
}

TEST(JamRewrite, NewHeaderAndTheOldOneMarkedDeleted) {
    TempDir dir;
    Vellum v;
    const std::string base = three_messages(v, dir);
    const JamBaseView before = read_jam(base);
    {
        // The object lives in its own block so that the base is closed before the files are
        // examined.
        JamBase jam;
        ASSERT_TRUE(jam.open(base));
        jam.seek(2);
        ASSERT_TRUE(jam.open_message());
        jam.set_subject("Message 2, rewritten");
        ASSERT_TRUE(jam.write_message());
    }
    const JamBaseView view = read_jam(base);
    // The new header starts where the file used to end, and only the index record moves to it. The
    // old header stays where it was, marked deleted, so the number and the active count do not
    // change.
    EXPECT_EQ(view.index[1].offset, before.jhr.size());  // appended
    EXPECT_TRUE(jam_message(view, before.index[1].offset).deleted);
    EXPECT_EQ(view.active, 3u);
    EXPECT_EQ(view.mod_counter, before.mod_counter + 1);
    EXPECT_EQ(check_jam(base), std::vector<std::string>{});
    EXPECT_EQ(subjects(walk(v, base, "EJ")), (std::vector<std::string>{"1 Message 1", "2 Message 2, rewritten", "3 Message 3"}));
}

TEST(JamOpen, DeletedRecordsOfOtherWritersKeepTheirNumbers) {
    TempDir dir;
    Vellum v;
    const std::string base = three_messages(v, dir);
    // Another writer deleted message 2: its header is marked, its record
    // blanked, and it is not counted.
    const uint32_t header = read_jam(base).index[1].offset;
    // +52 is the attribute field of the message header, and the top bit means deleted.
    patch32(base + ".jhr", header + 52, u32_at(read_file(base + ".jhr"), header + 52) | 0x80000000u);
    patch32(base + ".jdx", 8, 0xFFFFFFFF);
    patch32(base + ".jdx", 12, 0xFFFFFFFF);
    // Byte 12 of the base header is the active count, lowered from 3 to 2 to match the blanked
    // record.
    patch32(base + ".jhr", 12, 2);
    const std::string index = read_file(base + ".jdx");
    EXPECT_EQ(subjects(walk(v, base, "EJ")), (std::vector<std::string>{"1 Message 1", "3 Message 3"}));
    // Walking must leave the index alone: squeezing out the blank record would turn message 3 into
    // number 2.
    EXPECT_EQ(read_file(base + ".jdx"), index);
    EXPECT_EQ(fs::file_size(base + ".jdx"), 24u);
    EXPECT_EQ(check_jam(base), std::vector<std::string>{});
}

TEST(JamBaseNumber, NumbersStartAtBaseMsgNum) {
    TempDir dir;
    const std::string base = dir / "b";
    // The last argument is the base number. A message's number is that plus its zero-based record,
    // so the third one gets 100 + 2 = 102.
    write_raw_jam(base, {{{{6, "First"}}, "A\r"}, {{{6, "Second"}}, "B\r"}}, 100);
    Vellum v;
    EXPECT_EQ(subjects(walk(v, base, "EJ")), (std::vector<std::string>{"100 First", "101 Second"}));
    Post p;
    p.subject = "Third";
    ASSERT_EQ(post(v, base, "EJ", p), 0);
    EXPECT_EQ(read_jam(base).messages.at(2).msg_num, 102u);
    EXPECT_EQ(subjects(walk(v, base, "EJ")).back(), "102 Third");
}

TEST(JamDates, UnixTimeOfLocalDate) {
    // The initialisers run hour, minute, second, a fourth field that is 0 here, day, month, year.
    // The seconds are those of the date with no zone offset applied, from the epoch through a leap
    // day to 4294967295, the largest 32-bit value.
    struct Case {
        BaseTimestamp ts;
        uint32_t seconds;
    } cases[] = {
        {{0, 0, 0, 0, 1, 1, 1970}, 0},
        {{12, 34, 56, 0, 2, 1, 2024}, 1704198896},
        {{23, 59, 59, 0, 29, 2, 2000}, 951868799},
        {{6, 28, 15, 0, 7, 2, 2106}, 4294967295u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jam_time(c.ts), c.seconds);
        const BaseTimestamp back = jam_timestamp(c.seconds);
        // The fourth timestamp field is left out of the comparison, as whole seconds cannot carry
        // it.
        EXPECT_EQ(std::vector<int>({back.year, back.month, back.day, back.hour, back.minute, back.second}),
                  std::vector<int>({c.ts.year, c.ts.month, c.ts.day, c.ts.hour, c.ts.minute, c.ts.second}));
    }
}

TEST(JamLastRead, RecordsPerUser) {
    TempDir dir;
    const std::string base = dir / "lr";
    JamBase jam;
    ASSERT_TRUE(jam.create(base));
    // A user without a record reads as 0, both in an empty file and, for user 7 below, beside
    // other users' records.
    EXPECT_EQ(jam.get_last_read(5), 0u);
    jam.set_last_read(5, 10);
    jam.set_last_read(2, 3);
    jam.set_last_read(5, 11);
    EXPECT_EQ(jam.get_last_read(5), 11u);
    EXPECT_EQ(jam.get_last_read(2), 3u);
    EXPECT_EQ(jam.get_last_read(7), 0u);
    jam.close();
    const std::string jlr = read_file(base + ".jlr");
    // Two records of 16 bytes for three calls: the second call for user 5 overwrote its record
    // instead of adding one.
    ASSERT_EQ(jlr.size(), 32u);
    // User 5 was set first and so holds the first record: the user number twice, then the last
    // value twice.
    EXPECT_EQ(std::vector<uint32_t>({u32_at(jlr, 0), u32_at(jlr, 4), u32_at(jlr, 8), u32_at(jlr, 12)}),
              std::vector<uint32_t>({5, 5, 11, 11}));
}

TEST(JamAttributes, FlagsToBits) {
    // A `bit` of 0 means the flag has no counterpart in the header. The three plain numbers pass
    // through unchanged; two of them are the echomail and netmail bits seen in the posting tests.
    struct Case {
        uint32_t flag, bit;
    } cases[] = {{attr_private, 0x4},         {attr_crash, 0x100},       {attr_received, 0x8},     {attr_sent, 0x10},
                 {attr_attach, 0x2000},       {attr_transit, 0x2},       {attr_orphan, 0x40000},   {attr_kill_sent, 0x20},
                 {attr_local, 0x1},           {attr_hold, 0x80},         {attr_file_request, 0x1000},
                 {attr_receipt_req, 0x10000}, {attr_audit_req, 0x20000}, {attr_deleted, 0x80000000},
                 {0x00800000, 0x00800000},    {0x01000000, 0x01000000},  {0x02000000, 0x02000000},
                 {attr_receipt, 0},           {attr_update_req, 0},      {attr_scanned, 0}};
    for (const auto& c : cases) EXPECT_EQ(JamBase::attribute_bit(c.flag), c.bit) << std::hex << c.flag;
}
