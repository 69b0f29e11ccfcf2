// Squish and JAM bases written by crashmail and by the husky project's
// message base library, read through vellum.so message by message, and
// posting into copies of them.
#include <gtest/gtest.h>

#include "plugins/vellum/jam_base.h"
#include "plugins/vellum/squish_base.h"
#include "sqjam_support.h"

using namespace tessera;
using namespace sqjam_test;

namespace {

using Expected = vellum_test::ExpectedMessage;
using vellum_test::expect_messages;

// The smapi Squish and JAM cases both compare against this table, so a change here changes what
// both expect. The lines must stand in the order the reader returns them: control lines first,
// then body and tearline, with an empty string for each blank line.
const std::vector<Expected> smapi_messages = {
    {1, "Alice Sender", "2:5020/1.0", "Bob Receiver", "2:5020/2.0", "First smapi fixture", "PVT LOC",
     {S + "MSGID: 2:5020/1 5f000001", S + "PID: smapi_tool 1", "Hello Bob,", "this is message one.", "", "--- smapi_tool"}},
    {2, "Bob Receiver", "2:5020/2.0", "Alice Sender", "2:5020/1.0", "Re: First smapi fixture", "LOC",
     {S + "MSGID: 2:5020/2 5f000002", S + "REPLY: 2:5020/1 5f000001", "Hi Alice,", "reply text.", "", "---"}},
    {3, "Point User", "2:5020/1.7", "Sysop", "2:5020/1.0", "Point to boss", "K/S LOC",
     {S + "MSGID: 2:5020/1.7 5f000003", S + "TZUTC: 0300", "Message from point 7.", "Umlaut-free ASCII only.", "", "---"}},
};

// The smapi JAM base carries no address subfields: only the MSGID names the
// sender, and nothing names the recipient.
std::vector<Expected> smapi_jam_messages() {
    // Works on a copy, because the Squish case still needs the recipient addresses of the shared
    // table.
    std::vector<Expected> e = smapi_messages;
    for (auto& m : e) m.to_address.clear();
    return e;
}

// Echomail names no recipient address, so to_address is empty. Addresses are spelled with their
// point, 2:5020/2.0, even where the MSGID says 2:5020/2. In message 3 the space after \x84 ends
// the hex escape; a hex digit there would be swallowed into it.
const std::vector<Expected> crashmail_echo = {
    {1, "Alice Sender", "2:5020/2.0", "All", "", "Echo subject one", "SNT",
     {S + "MSGID: 2:5020/2 22285600", "Hello echo world.", "Second line of the first echo message.",
      "--- CrashWrite II/Linux 1.7", " * Origin: Harness echo origin (2:5020/2.0)", "SEEN-BY: 5020/1", S + "PATH: 5020/1"}},
    {2, "Bob Point", "2:5020/2.5", "Alice Sender", "", "Re: Echo subject one", "SNT",
     {S + "MSGID: 2:5020/2.5 22285700", "AS> Hello echo world.", "", "A reply from a point.",
      "--- CrashWrite II/Linux 1.7", " * Origin: Harness point origin (2:5020/2.5)", "SEEN-BY: 5020/1", S + "PATH: 5020/1"}},
    {3, "Carol Zone1", "1:123/456.0", "All", "", "Cross-zone echo", "SNT",
     {S + "MSGID: 1:123/456 22285800", S + "CHRS: CP437 2", "Cross-zone echo with an 8-bit char: \x84 (CP437 a-umlaut).",
      "--- CrashWrite II/Linux 1.7", " * Origin: Zone one (1:123/456.0)", "SEEN-BY: 5020/1", S + "PATH: 5020/1"}},
};

// Netmail fills both addresses, and its text has no Origin, SEEN-BY or PATH lines.
const std::vector<Expected> crashmail_net = {
    {1, "Bob Netmailer", "2:5020/2.0", "Harness Sysop", "2:5020/1.0", "Node to node", "PVT SNT",
     {S + "MSGID: 2:5020/2 22285900", "Netmail from node 2 to the sysop.", "", "---"}},
    {2, "Point User", "2:5020/1.7", "Harness Sysop", "2:5020/1.0", "From our point", "PVT SNT",
     {S + "MSGID: 2:5020/1.7 22285a00", "Netmail from our point 7.", "", "---"}},
    {3, "Harness Sysop", "2:5020/2.0", "Point User", "2:5020/1.7", "To a point", "PVT SNT",
     {S + "MSGID: 2:5020/2 22285b00", "Netmail to our point 7.", "", "---"}},
    {4, "Zone1 Person", "1:123/456.0", "Harness Sysop", "2:5020/1.0", "Cross-zone netmail", "PVT SNT",
     {S + "MSGID: 1:123/456 22285c00", "Netmail from zone 1.", "Two lines.", "", "---"}},
};

// The tests branch on the letters of type: N in the first place is netmail, S in the second is
// Squish, otherwise JAM. The dates stand apart from the messages because they are compared through
// written_dates(), not through walk().
struct FixtureCase {
    std::string name, fixture, type;
    std::vector<Expected> messages;
    std::vector<std::string> dates;
};

std::vector<FixtureCase> fixture_cases() {
    const std::vector<std::string> smapi_dates = {"2024-01-02 12:34:56", "2024-01-03 12:34:56", "2024-01-04 12:34:56"};
    return {
        {"smapi squish", "smapi/squish/test", "ES", smapi_messages, smapi_dates},
        {"smapi jam without .jlr", "smapi/jam/test", "EJ", smapi_jam_messages(), smapi_dates},
        {"crashmail jam echomail", "crashmail/jam/testecho", "EJ", crashmail_echo,
         {"2026-12-16 05:57:42", "2026-12-16 05:57:43", "2026-12-16 05:57:44"}},
        {"crashmail jam netmail", "crashmail/jam/netmail", "NJ", crashmail_net,
         {"2026-12-16 05:57:45", "2026-12-16 05:57:46", "2026-12-16 05:57:47", "2026-12-16 05:57:48"}},
    };
}

}  // namespace

// Each base is read twice: walk() goes through the plugin's interface, written_dates() through the
// base class itself.
TEST(OtherPrograms, ReadMessageByMessage) {
    for (const auto& c : fixture_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Vellum v;
        const std::string base = copy_fixture_base(dir, c.fixture);
        expect_messages(walk(v, base, c.type), c.messages);
        const bool squish = c.type[1] == 'S';
        // The base class is a template argument, so it has to be chosen by a branch and cannot be
        // passed on from the type string.
        EXPECT_EQ(squish ? written_dates<SquishBase>(base) : written_dates<JamBase>(base), c.dates);
    }
}

TEST(OtherPrograms, PostingKeepsEarlierMessages) {
    for (const auto& c : fixture_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Vellum v;
        const std::string base = copy_fixture_base(dir, c.fixture);
        Post p;
        p.subject = "Posted by Tessera";
        // Netmail needs an address to go to; echomail is posted without one, as in the fixtures.
        p.to = c.type[0] == 'N' ? "2:5020/2" : "";
        ASSERT_EQ(post(v, base, c.type, p), 0);
        const auto read = walk(v, base, c.type);
        // This has to stop the test on failure: with an empty result, end() - 1 and back() below
        // would be undefined.
        ASSERT_EQ(read.size(), c.messages.size() + 1);
        expect_messages(std::vector<MessageRecord>(read.begin(), read.end() - 1), c.messages);
        EXPECT_EQ(read.back().subject, "Posted by Tessera");
        EXPECT_EQ(read.back().from_address, "2:5020/1.0");
        // The fixtures are numbered from 1 without gaps, so the new number follows from the count:
        // three messages before, the post is number 4.
        EXPECT_EQ(read.back().message_number, static_cast<int32_t>(c.messages.size() + 1));
        if (c.type[1] == 'S') {
            EXPECT_EQ(check_squish(base, false), std::vector<std::string>{});
            // uid is the number the next message will get. After three messages and one post it is
            // 5, which is the old count plus 2.
            EXPECT_EQ(read_squish(base).uid, c.messages.size() + 2);
        } else {
            EXPECT_EQ(check_jam(base), std::vector<std::string>{});
        }
    }
}

TEST(OtherPrograms, SmapiSquishTextKeepsItsLastByte) {
    // msg_length of this writer counts no terminating zero: the last CR stays.
    TempDir dir;
    SquishBase sq;
    ASSERT_TRUE(sq.open(copy_fixture_base(dir, "smapi/squish/test")));
    sq.seek(1);
    ASSERT_TRUE(sq.open_message());
    // The buffer takes its length from text_size(), so a size that is one byte short fails the
    // comparison below as surely as a wrong byte does.
    std::string text(static_cast<size_t>(sq.text_size()), '\0');
    sq.set_text_pos(0);
    sq.read_bytes(text.data(), text.size());
    // Control lines and body are one run of text here, each line closed by a CR; the blank line
    // shows as two CRs in a row.
    EXPECT_EQ(text, S + "MSGID: 2:5020/1 5f000001\r" + S + "PID: smapi_tool 1\rHello Bob,\rthis is message one.\r\r--- smapi_tool\r");
}
