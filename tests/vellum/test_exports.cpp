// The five operations through the real vellum.so: reading other programs'
// bases, posting, killing, every check with its result code and log text.
#include <gtest/gtest.h>

#include <algorithm>

#include "tessera/plugin.h"
#include "vellum_test_support.h"

using namespace tessera;
using namespace vellum_test;

namespace {

// Kludge lines begin with this byte. Keeping it in a std::string lets S + "FMPT 7" work without
// the F being read as part of a hex escape.
const std::string S = "\x01";
// The same text is expected from id, in the PID kludge and in the tear line that posting adds, so
// a new version string changes all three.
const std::string library_id = "Vellum Handling Mail Library Plug-In v0.19.00-B5";

// Copies a fixture base into a temporary directory (reading may change file modes).
std::string copy_fixture(const TempDir& dir, const std::string& relative) {
    // The target must not exist yet: copy then creates it and puts the files of the fixture
    // directory in it. Tests work on this copy, so the fixture keeps its contents and modes for
    // the next run.
    const std::string target = dir / "base";
    std::filesystem::copy(std::string(TESSERA_FIXTURES) + "/" + relative, target);
    return target;
}

using Expected = ExpectedMessage;

}  // namespace

TEST(ReadOtherPrograms, CrashmailNetmail) {
    TempDir dir;
    Vellum v;
    const auto messages = walk(v, copy_fixture(dir, "crashmail/msg/netmail"), "NF", nullptr);
    // INTL names the recipient first and the sender second, both without points. The points come
    // from FMPT for the sender and TOPT for the recipient: "FMPT 7" with node 2:5020/1 gives
    // 2:5020/1.7. A missing point is shown as .0. None of these texts has a tear line, so each
    // ends with the added empty line and "---".
    const std::vector<Expected> expected = {
        {2, "Bob Netmailer", "2:5020/2.0", "Harness Sysop", "2:5020/1.0", "Node to node", "PVT SNT",
         {S + "INTL 2:5020/1 2:5020/2", S + "MSGID: 2:5020/2.0 22285900", "Netmail from node 2 to the sysop.", "", "---"}},
        {3, "Point User", "2:5020/1.7", "Harness Sysop", "2:5020/1.0", "From our point", "PVT SNT",
         {S + "FMPT 7", S + "INTL 2:5020/1 2:5020/1", S + "MSGID: 2:5020/1.7 22285a00", "Netmail from our point 7.", "", "---"}},
        {4, "Harness Sysop", "2:5020/2.0", "Point User", "2:5020/1.7", "To a point", "PVT SNT",
         {S + "TOPT 7", S + "INTL 2:5020/1 2:5020/2", S + "MSGID: 2:5020/2.0 22285b00", "Netmail to our point 7.", "", "---"}},
        {5, "Zone1 Person", "1:123/456.0", "Harness Sysop", "2:5020/1.0", "Cross-zone netmail", "PVT SNT",
         {S + "INTL 2:5020/1 1:123/456", S + "MSGID: 1:123/456.0 22285c00", "Netmail from zone 1.", "Two lines.", "", "---"}},
    };
    // The count has to stop the test when it differs, since the loop below indexes both vectors
    // with the same i.
    ASSERT_EQ(messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) expect_message(messages[i], expected[i]);
}

TEST(ReadOtherPrograms, CrashmailEchomail) {
    TempDir dir;
    Vellum v;
    const auto messages = walk(v, copy_fixture(dir, "crashmail/msg/testecho"), "EF", nullptr);
    ASSERT_EQ(messages.size(), 3u);
    // Echomail headers carry no net/node: the recipient is the default zone only.
    expect_message(messages[0], {2, "Alice Sender", "2:5020/2.0", "All", "2:0/0.0", "Echo subject one", "SNT",
                                 {S + "MSGID: 2:5020/2.0 22285600", "Hello echo world.",
                                  "Second line of the first echo message.", "--- CrashWrite II/Linux 1.7",
                                  " * Origin: Harness echo origin (2:5020/2.0)", "SEEN-BY: 5020/1", S + "PATH: 5020/1"}});
    expect_message(messages[1], {3, "Bob Point", "2:5020/2.5", "Alice Sender", "2:0/0.0", "Re: Echo subject one", "SNT",
                                 {S + "MSGID: 2:5020/2.5 22285700", "AS> Hello echo world.", "",
                                  "A reply from a point.", "--- CrashWrite II/Linux 1.7",
                                  " * Origin: Harness point origin (2:5020/2.5)", "SEEN-BY: 5020/1", S + "PATH: 5020/1"}});
    EXPECT_EQ(messages[2].from_address, "1:123/456.0");
    ASSERT_TRUE(messages[2].lines.has_value());
    EXPECT_EQ((*messages[2].lines)[1], S + "CHRS: CP437 2");
    // The byte \x84 comes back as stored. Reading does no character set conversion, even with a
    // CHRS kludge in front.
    EXPECT_EQ((*messages[2].lines)[2], "Cross-zone echo with an 8-bit char: \x84 (CP437 a-umlaut).");
}

TEST(ReadOtherPrograms, SmapiNetmailWithoutIntl) {
    TempDir dir;
    Vellum v;
    // M as the second letter of the type opens the same *.MSG storage as F.
    const auto messages = walk(v, copy_fixture(dir, "smapi/msg/netmail"), "NM", nullptr);
    ASSERT_EQ(messages.size(), 3u);
    expect_message(messages[0], {1, "Alice Sender", "2:5020/1.0", "Bob Receiver", "2:5020/2.0", "First smapi fixture", "PVT LOC",
                                 {S + "MSGID: 2:5020/1 5f000001", S + "PID: smapi_tool 1", "Hello Bob,", "this is message one.", "",
                                  "--- smapi_tool"}});
    expect_message(messages[1], {2, "Bob Receiver", "2:5020/2.0", "Alice Sender", "2:5020/1.0", "Re: First smapi fixture", "LOC",
                                 {S + "MSGID: 2:5020/2 5f000002", S + "REPLY: 2:5020/1 5f000001", "Hi Alice,", "reply text.", "", "---"}});
    expect_message(messages[2], {3, "Point User", "2:5020/1.7", "Sysop", "2:5020/1.0", "Point to boss", "K/S LOC",
                                 {S + "FMPT 7", S + "MSGID: 2:5020/1.7 5f000003", S + "TZUTC: 0300", "Message from point 7.",
                                  "Umlaut-free ASCII only.", "", "---"}});  // the text ends at the first of its two zeros
}

TEST(ReadOtherPrograms, DefaultZoneFillsMissingZones) {
    TempDir dir;
    Vellum v;
    MessageRecord r;
    r.message_base_path = copy_fixture(dir, "smapi/msg/netmail");
    // The type letters are accepted in lower case too.
    r.type_of_base = "nf";
    r.message_number = 2;
    // This base has no INTL kludge, so the zone of the recipient can only come from here.
    r.default_zone = 3;
    ASSERT_EQ(v.readheader(&r, nullptr), 0);
    EXPECT_EQ(r.to_address, "3:5020/1.0");   // no INTL: header net/node, default zone
    EXPECT_EQ(r.from_address, "2:5020/2.0"); // MSGID carries the zone
    r.default_zone = 0;                      // the zone stays in force
    ASSERT_EQ(v.readheader(&r, nullptr), 0);
    EXPECT_EQ(r.to_address, "3:5020/1.0");
    // The zone outlives the call that sets it, so this last read puts 2 in force again instead of
    // leaving 3 behind.
    r.default_zone = 2;
    ASSERT_EQ(v.readheader(&r, nullptr), 0);
}

TEST(Identification, IdAndCommands) {
    Vellum v;
    auto id = reinterpret_cast<IdFn>(v.symbol("id"));
    auto id_command = reinterpret_cast<IdCommandFn>(v.symbol("id_command"));
    // All three exports must be there before the casted pointers are called. A missing one ends
    // the test here rather than in a call through null.
    ASSERT_TRUE(id && id_command && v.symbol("vinit"));
    PluginRecord record;
    id(&record);
    EXPECT_EQ(record.name, library_id);
    EXPECT_EQ(record.description, "Vellum based Library for flexible and fast access to fidonet messagebases");
    EXPECT_EQ(record.lowest_level, 0xB500);
    EXPECT_EQ(record.highest_level, 0xB5FF);
    // id_command hands back a list that it allocates, and the caller owns it: the delete below
    // releases it after the words have been copied out.
    CommandList* list = nullptr;
    id_command(&list);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> words;
    for (const auto& item : *list) {
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->group, "VELLUM.DLL");
        EXPECT_EQ(item->kind, 10);
        // The export name is the word with "vellum_" in front, such as vellum_readheader, and it
        // must resolve in the loaded library. A command whose function was renamed on one side
        // only would fail here.
        EXPECT_EQ(item->export_name, "vellum_" + item->word);
        EXPECT_NE(v.symbol(item->export_name.c_str()), nullptr);
        words.push_back(item->word);
    }
    delete list;
    EXPECT_EQ(words, (std::vector<std::string>{"readheader", "readmessage", "postmessage", "disposemessage", "killmessage"}));
}

TEST(RecordChecks, ResultsAndLogLines) {
    TempDir dir;
    std::filesystem::create_directory(dir / "base");
    Vellum v;
    // Each row is one record with the codes that the three operations give for it. Reading and
    // killing check only the path and the type, so wrong addresses or absent lines do not stop
    // them: they get as far as the empty base and answer 5 for message 1. Posting refuses the same
    // records with 1, 2 or 5 and logs why.
    struct Case {
        std::string name;
        std::string path, type, from, to;
        bool lines, tear;
        uint8_t read, post, kill;
        std::vector<std::string> post_log;
    } cases[] = {
        {"no path", "", "NF", "1:1/1", "1:1/2", true, false, 1, 1, 1, {"!VELLUM.DLL: MessageBasePath is nil"}},
        {"short type", "base", "F", "1:1/1", "1:1/2", true, false, 1, 1, 1, {"!VELLUM.DLL: Length of TypeOfBase < 2 symbol"}},
        {"unknown storage", "base", "nx", "1:1/1", "1:1/2", true, false, 2, 2, 2,
         {"!VELLUM.DLL: Unknown type of base: NX", "!VELLUM.DLL: Support only [F]ido, [J]am, [S]quish and [T]xt bases!"}},
        {"no sender", "base", "NF", "", "1:1/2", true, false, 5, 1, 5, {"!VELLUM.DLL: FromAddress is nil"}},
        {"netmail without recipient", "base", "NF", "1:1/1", "", true, false, 5, 1, 5, {"!VELLUM.DLL: Netmail base, but ToAddress is nil"}},
        {"no lines", "base", "EF", "1:1/1", "", false, false, 5, 1, 5, {"!VELLUM.DLL: For null message, use AddTearline:=True"}},
        {"bad sender", "base", "EF", "nowhere", "", true, false, 5, 1, 5, {"!VELLUM.DLL: FromAddress is bad!"}},
        {"bad recipient", "base", "NF", "1:1/1", "x", true, false, 5, 1, 5, {"!VELLUM.DLL: Netmail base and bad ToAddress"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log directory for each row keeps the lines of earlier rows out of the
        // comparison, and keeps the log out of the base directory that must stay empty.
        TempDir logdir;
        TestLog log(logdir.path());
        MessageRecord r;
        // An empty path has to stay empty. Joined with the temporary directory it would name a
        // real place, and the "no path" row would test nothing.
        r.message_base_path = c.path.empty() ? "" : dir / c.path;
        r.type_of_base = c.type;
        r.from_address = c.from;
        r.to_address = c.to;
        r.add_tearline = c.tear;
        // Without this the lines hold no value at all, which differs from an empty list. That and
        // add_tearline being off make the "no lines" row a null message.
        if (c.lines) r.lines = MessageLines{"x"};
        r.message_number = 1;
        EXPECT_EQ(v.postmessage(&r, &log), c.post);
        EXPECT_EQ(log.lines(), c.post_log);
        // Reading and killing run without a log, so they also show that a null log is accepted on
        // the paths that refuse a record.
        EXPECT_EQ(v.readheader(&r, nullptr), c.read);
        EXPECT_EQ(v.killmessage(&r, nullptr), c.kill);
    }
    // An iterator equal to the end iterator means an empty directory: no refused post left a file
    // behind.
    EXPECT_EQ(std::filesystem::directory_iterator(dir / "base"), std::filesystem::directory_iterator());
}

TEST(RecordChecks, StorageLettersPerOperation) {
    TempDir dir;
    Vellum v;
    TestLog log(dir.path());
    MessageRecord r;
    r.message_base_path = dir / "text";
    // Reading does not accept T as storage, and its message lists three kinds of base. Posting
    // lists [T]xt as a fourth, as the "unknown storage" row above shows, and killing lets the
    // letter through to the open.
    r.type_of_base = "NT";
    r.message_number = 1;
    EXPECT_EQ(v.readmessage(&r, &log), message_bad_storage);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"!VELLUM.DLL: Unknown type of base: NT",
                                                     "!VELLUM.DLL: Support only [F]ido, [J]am and [S]quish bases!"}));
    // A text base is never opened, so killing always fails to open it.
    std::filesystem::create_directory(dir / "text");
    write_file(dir / "text/1.txt", "x");
    // Removing the log file makes the next comparison see the lines of the next call only.
    std::filesystem::remove(log.log_path);
    EXPECT_EQ(v.killmessage(&r, &log), message_cannot_open);
    // Code 0 is the status a text base keeps after its open has failed. The missing *.MSG
    // directory below gives 4096 instead.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"!VELLUM.DLL: Cannot open messagebase - code 0"}));
    r.type_of_base = "NF";
    r.message_base_path = dir / "missing";
    std::filesystem::remove(log.log_path);
    EXPECT_EQ(v.readheader(&r, &log), message_cannot_open);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"!VELLUM.DLL: Cannot open messagebase - code 4096"}));
}

TEST(RecordChecks, BaseThatCannotBeCreated) {
    TempDir dir;
    write_file(dir / "file", "x");
    Vellum v;
    TestLog log(dir.path());
    MessageRecord r;
    // The parent of the base is a regular file, so the directory can neither be opened nor
    // created.
    r.message_base_path = dir / "file/base";
    r.type_of_base = "EF";
    r.from_address = "2:5020/1";
    // The record has no lines. Asking for a tear line gets it past the null message check, so the
    // failure comes from creating the base.
    r.add_tearline = 1;
    EXPECT_EQ(v.postmessage(&r, &log), message_cannot_open);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"!VELLUM.DLL: Cannot open or create messagebase - code 4096"}));
}

TEST(Reading, NumbersGapsAndEnds) {
    TempDir dir;
    const std::string base = dir / "base";
    std::filesystem::create_directory(base);
    Vellum v;
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = "EF";
    r.message_number = -1;
    EXPECT_EQ(v.readheader(&r, nullptr), message_above_highest);  // empty base
    // In an empty base the request for the first message moves the number from -1 to 1, although
    // there is no message 1.
    EXPECT_EQ(r.message_number, 1);
    for (int n : {5, 7}) write_file(base + "/" + std::to_string(n) + ".msg", msg_file({"A"}, "--- t\r"));
    // With messages 5 and 7, the request -1 finds 5 and writes it into the record. Any other
    // number stays as it was, whatever the result: 6 is a gap, 8 lies above the highest, and 0 is
    // not found rather than taken as a request for the first.
    struct Case {
        int32_t number;
        uint8_t result;
        int32_t after;
    } cases[] = {{-1, 0, 5}, {5, 0, 5}, {6, message_not_found, 6}, {7, 0, 7}, {8, message_above_highest, 8}, {0, message_not_found, 0}};
    for (const auto& c : cases) {
        r.message_number = c.number;
        EXPECT_EQ(v.readheader(&r, nullptr), c.result) << c.number;
        EXPECT_EQ(r.message_number, c.after) << c.number;
    }
}

TEST(Reading, FlagsKludgeAndMissingTearLine) {
    TempDir dir;
    TestLog log(dir.path());
    const std::string base = dir / "base";
    std::filesystem::create_directory(base);
    // 2.msg: 1.msg of an echomail area is the high-water mark.
    write_file(base + "/2.msg", msg_file({"A", "B", "S", "", 0, 0, 0, 0, 0x0001}, S + "FLAGS DIR KFS\rBody\r" + '\0'));
    // A read-only file left by another program is still read.
    std::filesystem::permissions(base + "/2.msg", std::filesystem::perms::owner_read);
    Vellum v;
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = "EM";
    r.message_number = 2;
    ASSERT_EQ(v.readmessage(&r, &log), 0);
    // PVT comes from the header bit, KFS and DIR from the FLAGS kludge. They are listed in the
    // fixed order of the library, not in the order of the kludge.
    EXPECT_EQ(r.attributes, "PVT KFS DIR");
    // The FLAGS line is taken out of the text once its names are in the attributes. The body has
    // no tear line, so an empty line and "---" follow it.
    EXPECT_EQ(*r.lines, (MessageLines{"Body", "", "---"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"!VELLUM.DLL: Message without tearline, automatically added"}));
    EXPECT_EQ(v.disposemessage(&r, nullptr), 0);
    // Disposing resets the lines to no value, not to an empty list.
    EXPECT_FALSE(r.lines.has_value());
    EXPECT_EQ(r.attributes, "PVT KFS DIR");  // text fields stay
}

TEST(Posting, AttributeRoundTrip) {
    // Names are matched without regard to case, and PVTX still counts as PVT. The output order is
    // fixed: the fourth row goes in as "dir cfm lok tfs kfs" and comes back reversed.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"pvt loc", "PVT LOC"},
        {"PVTX", "PVT"},
        {"URQ ARQ RRC RRQ FRQ HLD LOC K/S ORP TRS ATT SNT RCV CRA PVT", "PVT CRA RCV SNT ATT TRS ORP K/S LOC HLD FRQ RRQ RRC ARQ URQ"},
        {"dir cfm lok tfs kfs", "KFS TFS LOK CFM DIR"},
        {"SCN DEL", ""},  // neither exists in a *.MSG base
        {"", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Vellum v;
        MessageRecord r;
        r.message_base_path = dir / "base";
        r.type_of_base = "EF";
        r.from_address = "2:5020/1";
        r.attributes = c.in;
        r.lines = MessageLines{"Body", "--- x"};
        ASSERT_EQ(v.postmessage(&r, nullptr), 0) << c.in;
        // Reading into a new record makes sure that the attributes come from the file and are not
        // left over from the posted record.
        MessageRecord back;
        back.message_base_path = r.message_base_path;
        back.type_of_base = "EF";
        back.message_number = -1;
        ASSERT_EQ(v.readmessage(&back, nullptr), 0) << c.in;
        EXPECT_EQ(back.attributes, c.out) << c.in;
        EXPECT_EQ(back.message_number, 2);  // 1.msg of an echomail area is the high-water mark
    }
}

TEST(Posting, NetmailToPointFromPoint) {
    TempDir dir;
    TestLog log(dir.path());
    Vellum v;
    MessageRecord r;
    r.message_base_path = dir / "netmail";
    r.type_of_base = "NF";
    r.from_name = "Harness Sysop";
    r.from_address = "3:51/7.1";
    r.to_name = "Point User";
    r.to_address = "2:5020/1.7";
    r.subject = "Hello";
    r.attributes = "PVT LOC";
    r.add_tearline = 1;
    r.add_origin = 1;
    // The second line is longer than the 255 characters that a line may have when it is read back.
    r.lines = MessageLines{"First line", std::string(300, 'L')};
    ASSERT_EQ(v.postmessage(&r, &log), 0);
    // The two lines enclose the write: Ctrl-Break is switched off before it and restored after it.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DCtrl-Break disabled.", "DCtrl-Break restored."}));
    const std::string file = read_file(dir / "netmail/1.msg");
    // The header checks below index up to byte 187, so a shorter file must end the test here.
    ASSERT_GT(file.size(), 190u);
    EXPECT_EQ(file.back(), '\0');
    // Header: names, net/node of both ends, attribute word, date text.
    EXPECT_EQ(file.substr(0, 14), "Harness Sysop" + std::string(1, '\0'));
    EXPECT_EQ(file.substr(36, 11), "Point User" + std::string(1, '\0'));
    // Words are stored low byte first. The cast to uint8_t keeps bytes above 127 from turning
    // negative: 5020 is 0x139C, stored as 9C 13, and 0x9C as a signed char would spoil the result.
    auto u16 = [&](size_t o) { return static_cast<uint8_t>(file[o]) | static_cast<uint8_t>(file[o + 1]) << 8; };
    // Offsets 166 and 174 hold node 1 and net 5020 of the recipient, 168 and 172 hold node 7 and
    // net 51 of the sender. Zones and points are not in these words, so they travel in the kludges
    // checked below.
    EXPECT_EQ(u16(166), 1);
    EXPECT_EQ(u16(168), 7);
    EXPECT_EQ(u16(172), 51);
    EXPECT_EQ(u16(174), 5020);
    // 0x0101 is PVT (0x0001) together with LOC (0x0100).
    EXPECT_EQ(u16(186), 0x0101);
    // The date text starts at offset 144, after two names of 36 bytes and a subject of 72. Byte
    // 146 is the blank after a two-digit day, and byte 163 is the zero after the 19 characters.
    EXPECT_EQ(file[146], ' ');
    EXPECT_EQ(file[163], '\0');

    MessageRecord back;
    back.message_base_path = r.message_base_path;
    back.type_of_base = "NF";
    back.message_number = 1;
    ASSERT_EQ(v.readmessage(&back, nullptr), 0);
    EXPECT_EQ(back.from_address, "3:51/7.1");
    EXPECT_EQ(back.to_address, "2:5020/1.7");
    EXPECT_EQ(back.from_name, "Harness Sysop");
    EXPECT_EQ(back.subject, "Hello");
    EXPECT_EQ(back.attributes, "PVT LOC");
    const MessageLines& lines = *back.lines;
    // Five kludges, two body lines, the empty line, the tear line and the origin make ten.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], S + "INTL 2:5020/1 3:51/7");
    EXPECT_EQ(lines[1], S + "TOPT 7");
    // Only the part up to the address is compared, 17 characters with the leading \x01. The serial
    // number after it is not fixed.
    EXPECT_EQ(lines[2].substr(0, 17), S + "MSGID: 3:51/7.1 ");
    EXPECT_EQ(lines[3], S + "FMPT 1");
    EXPECT_EQ(lines[4], S + "PID: " + library_id);
    EXPECT_EQ(lines[5], "First line");
    EXPECT_EQ(lines[6], std::string(255, 'L'));
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "--- " + library_id);
    EXPECT_EQ(lines[9], " * Origin: Tessera - Keen! Fileecho processor. (3:51/7.1)");
}

TEST(Posting, LineSpans) {
    const MessageLines body = {"L0", "L1", "L2", "L3", "L4"};
    // first_line counts from 0, and line_span is the number of further lines, so {1, 2} posts L1
    // to L3. A span of 0 means that single line, except with first_line 0, where it means the
    // whole body. Spans past the end are cut, as in {3, 10}.
    struct Case {
        uint16_t first, span;
        MessageLines posted;
    } cases[] = {
        {0, 0, {"L0", "L1", "L2", "L3", "L4"}},
        {2, 0, {"L2"}},
        {1, 2, {"L1", "L2", "L3"}},
        {3, 10, {"L3", "L4"}},
        {9, 0, {"L4"}},                        // beyond the end: the last line
        {0, 65535, {"L0", "L1", "L2", "L3", "L4"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Vellum v;
        MessageRecord r;
        r.message_base_path = dir.path();
        // Text storage puts the message in a plain file without the 190-byte header, so the whole
        // file can be compared.
        r.type_of_base = "LT";
        r.from_address = "3:51/7";
        r.lines = body;
        r.first_line = c.first;
        r.line_span = c.span;
        ASSERT_EQ(v.postmessage(&r, nullptr), 0);
        // Posting writes the PID kludge first, whatever part of the body is chosen. Each line ends
        // in a carriage return and the file in one zero.
        std::string expected = S + "PID: " + library_id + "\r";
        for (const auto& line : c.posted) expected += line + "\r";
        EXPECT_EQ(read_file(dir / "1.txt"), expected + '\0') << c.first << "/" << c.span;
    }
}

TEST(Posting, EmptyBodyTearAndOriginForms) {
    struct Case {
        std::string from;
        // A point of 0 is left out of the origin line, so 3:51/7.0 is written like 3:51/7. Other
        // points are kept.
        std::string origin;
    } cases[] = {{"3:51/7", "(3:51/7)"}, {"3:51/7.0", "(3:51/7)"}, {"3:51/7.1", "(3:51/7.1)"}};
    for (const auto& c : cases) {
        TempDir dir;
        Vellum v;
        MessageRecord r;
        r.message_base_path = dir.path();
        r.type_of_base = "ET";
        r.from_address = c.from;
        // No lines are set, so this flag is what makes the empty message acceptable. The empty
        // line before the tear line is then all there is of a body.
        r.add_tearline = 1;
        r.add_origin = 1;
        r.attributes = "LOK";
        ASSERT_EQ(v.postmessage(&r, nullptr), 0);
        // FLAGS carries LOK, which has no bit in the header word, and stands before PID.
        EXPECT_EQ(read_file(dir / "1.txt"), S + "FLAGS LOK\r" + S + "PID: " + library_id + "\r\r--- " + library_id +
                                                "\r * Origin: Tessera - Keen! Fileecho processor. " + c.origin + "\r" + '\0')
            << c.from;
    }
}

TEST(Posting, BodyWithItsOwnTearAndOriginGetsNoSecond) {
    TempDir dir;
    Vellum v;
    MessageRecord r;
    r.message_base_path = dir.path();
    r.type_of_base = "Et";
    r.from_address = "3:51/7";
    r.add_tearline = 1;
    r.add_origin = 1;
    // Both add flags are on, yet the body already ends with a tear line and an origin. Nothing may
    // be added to it, not even the library name after "---".
    r.lines = MessageLines{"Text", "---", " * Origin: mine (3:51/7)"};
    ASSERT_EQ(v.postmessage(&r, nullptr), 0);
    EXPECT_EQ(read_file(dir / "1.txt"), S + "PID: " + library_id + "\rText\r---\r * Origin: mine (3:51/7)\r" + '\0');
    // The same record can be posted again without being set up anew, and the copy takes the next
    // free number.
    ASSERT_EQ(v.postmessage(&r, nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "2.txt"));
}

TEST(Killing, DeletesAndLogs) {
    TempDir dir;
    TestLog log(dir.path());
    const std::string base = dir / "base";
    std::filesystem::create_directory(base);
    // The upper-case extension checks that killing removes the file under the name it has on disk.
    for (int n : {2, 4}) write_file(base + "/" + std::to_string(n) + ".MSG", msg_file({}, "x"));
    Vellum v;
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = "NF";
    // The order of the rows matters. Each call opens the base again, so once 4 is gone the highest
    // number is 2, and the second attempt at 4 is above the highest instead of not found.
    struct Case {
        int32_t number;
        uint8_t result;
    } cases[] = {{5, message_above_highest}, {3, message_not_found}, {4, 0}, {4, message_above_highest}, {2, 0}};
    for (const auto& c : cases) {
        r.message_number = c.number;
        EXPECT_EQ(v.killmessage(&r, &log), c.result) << c.number;
    }
    // The log shows only the two successful kills. The three refused calls leave no line, not even
    // about Ctrl-Break.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DCtrl-Break disabled.", "DCtrl-Break restored.", "!VELLUM.DLL: Kill message #4",
                                                     "DCtrl-Break disabled.", "DCtrl-Break restored.", "!VELLUM.DLL: Kill message #2"}));
    EXPECT_EQ(std::filesystem::directory_iterator(base), std::filesystem::directory_iterator());
}
