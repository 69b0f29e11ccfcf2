// *.msg areas shared with other programs: texts that end at their first zero
// byte with stale bytes after it, and the high-water mark that tossers keep
// in 1.msg of echomail areas, with crashmail as the judge.
#include <gtest/gtest.h>

#include "crashmail_peer.h"
#include "plugins/vellum/fido_msg_base.h"

using namespace tessera;
using namespace vellum_test;

namespace {

const std::string S = "\x01";

uint8_t post(Vellum& v, const std::string& base, const std::string& type, const std::string& subject) {
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = type;
    r.from_name = "Harness Sysop";
    r.from_address = "2:5020/1";
    r.to_name = "All";
    r.to_address = type[0] == 'N' ? "2:5020/2" : "";
    r.subject = subject;
    r.attributes = "LOC";  // crashmail exports local messages only
    r.add_tearline = 1;
    r.lines = MessageLines{subject + " body."};
    return v.postmessage(&r, nullptr);
}

}  // namespace

TEST(SharedMsg, TextEndsAtItsFirstZero) {
    TempDir dir;
    Vellum v;
    const std::string base = dir / "netmail";
    fs::copy(std::string(TESSERA_FIXTURES) + "/smapi/msg-nul/netmail", base);
    const auto before = snapshot(dir.path());
    const auto messages = walk(v, base, "NF");
    ASSERT_EQ(messages.size(), 4u);
    const std::string intl = S + "INTL 2:5020/2 2:5020/1";
    // Two zeros end 1.msg and 2.msg: no empty line after the last one.
    expect_message(messages[0], {1, "Nul Writer", "2:5020/1.0", "Sysop", "2:5020/2.0", "Text ends with CR NUL NUL", "PVT LOC",
                                 {intl, S + "MSGID: 2:5020/1 50000001", S + "PID: fixtool 1", "First line.", "Second line.",
                                  "--- fixtool"}});
    expect_message(messages[1], {2, "Point Nul Writer", "2:5020/1.7", "Sysop", "2:5020/2.0", "Second CR NUL NUL message",
                                 "PVT K/S LOC", {intl, S + "FMPT 7", S + "MSGID: 2:5020/1.7 50000002", "Only line.", "", "---"}});
    // No zero at all: the file's end ends the text.
    expect_message(messages[2], {3, "Nul Writer", "2:5020/1.0", "Sysop", "2:5020/2.0", "No NUL at all", "LOC",
                                 {intl, S + "MSGID: 2:5020/1 50000003", "The file ends right after this CR.", "", "---"}});
    // The stale rest of an older text after the zero is no text.
    expect_message(messages[3], {4, "Hand Maker", "2:5020/1.0", "Sysop", "2:5020/2.0", "Text ends at the first NUL", "PVT LOC",
                                 {"line one", "--- t"}});
    EXPECT_EQ(snapshot(dir.path()), before);

    // Reading only the leading kludges stops at the zero as well.
    write_file(base + "/5.msg", msg_file({"A"}, S + "A\r" + std::string(1, '\0') + S + "STALE\r"));
    FidoMsgBase msg;
    ASSERT_TRUE(msg.open(base));
    msg.seek(5);
    ASSERT_TRUE(msg.open_message_header());
    EXPECT_EQ(msg.read_line(256), S + "A");
    EXPECT_TRUE(msg.end_of_text());
}

TEST(SharedMsg, EchomailNumbersStartAfterTheHighWaterMark) {
    struct Case {
        std::string type;
        bool mark;  // a high-water mark 1.msg is there
        std::string file;
        int32_t first;
    } cases[] = {
        {"EF", false, "2.msg", 2},
        {"EM", true, "2.msg", 2},
        {"NF", false, "1.msg", 1},  // netmail and local areas keep their numbering
        {"LF", false, "1.msg", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + (c.mark ? " with a mark" : ""));
        TempDir dir;
        Vellum v;
        const std::string base = dir / "area";
        const std::string mark = msg_file({"CrashMail II", "All", "HighWater mark"}, std::string(1, '\0'));
        if (c.mark) write_file(base + "/1.msg", mark);
        ASSERT_EQ(post(v, base, c.type, "First post"), 0);
        EXPECT_TRUE(fs::exists(base + "/" + c.file));
        EXPECT_EQ(fs::exists(base + "/1.msg"), c.mark || c.first == 1);
        if (c.mark) {
            EXPECT_EQ(read_file(base + "/1.msg"), mark);
        }
        const auto read = walk(v, base, c.type);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].message_number, c.first);
        EXPECT_EQ(read[0].subject, "First post");
        EXPECT_EQ(read[0].attributes, "LOC");
        // The mark is no message: reading or killing number 1 finds nothing.
        MessageRecord r;
        r.message_base_path = base;
        r.type_of_base = c.type;
        r.message_number = 1;
        if (c.first == 2) {
            EXPECT_EQ(v.readheader(&r, nullptr), message_not_found);
            EXPECT_EQ(v.killmessage(&r, nullptr), message_not_found);
            if (c.mark) {
                EXPECT_EQ(read_file(base + "/1.msg"), mark);
            }
        }
    }
}

TEST(CrashmailPeer, SharesAnEchomailAreaWithItsHighWaterMark) {
    ASSERT_TRUE(fs::exists(crashmail_program)) << "crashmail is not installed: run scripts/deps.sh (Debian package crashmail)";
    TempDir dir;
    Vellum v;
    const std::string echo = dir / "echo";
    fs::create_directory(dir / "netmail");
    fs::copy(std::string(TESSERA_FIXTURES) + "/crashmail/msg/testecho", echo);
    for (const auto& entry : fs::directory_iterator(echo)) fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string config = write_crashmail_prefs(dir,
                                                     "NODE 2:5020/2.0 \"\" \"\"\n"
                                                     "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + dir / "netmail" + "\"\n"
                                                     "AREA \"TEST.ECHO\" 2:5020/1.0 MSG \"" + echo + "\"\n"
                                                     "EXPORT 2:5020/2.0\n"
                                                     "MSG_HIGHWATER\n");

    // Tessera's post follows crashmail's messages 2..4; crashmail exports it
    // and keeps its high-water mark in 1.msg.
    ASSERT_EQ(post(v, echo, "EF", "First from Tessera"), 0);
    EXPECT_TRUE(fs::exists(echo + "/5.msg"));
    tessera::test::RunResult run = run_crashmail(dir, config, "SCAN");
    ASSERT_EQ(run.code, 0) << run.console;
    std::vector<PacketMessage> exported = take_packets(dir);
    ASSERT_EQ(exported.size(), 1u) << read_file(dir / "crashmail.log");
    EXPECT_EQ(exported[0].subject, "First from Tessera");
    ASSERT_TRUE(fs::exists(echo + "/1.msg"));
    const std::string mark = read_file(echo + "/1.msg");

    // Reading shows crashmail's messages and Tessera's, not the mark, and
    // changes no byte.
    const auto before = snapshot(dir.path());
    EXPECT_EQ(numbers_of(walk(v, echo, "EF")), (std::vector<int32_t>{2, 3, 4, 5}));
    EXPECT_EQ(snapshot(dir.path()), before);

    // The next post takes 6 and leaves the mark alone; crashmail exports only
    // that one.
    ASSERT_EQ(post(v, echo, "EF", "Second from Tessera"), 0);
    EXPECT_TRUE(fs::exists(echo + "/6.msg"));
    EXPECT_EQ(read_file(echo + "/1.msg"), mark);
    run = run_crashmail(dir, config, "SCAN");
    ASSERT_EQ(run.code, 0) << run.console;
    exported = take_packets(dir);
    ASSERT_EQ(exported.size(), 1u) << read_file(dir / "crashmail.log");
    EXPECT_EQ(exported[0].subject, "Second from Tessera");
    EXPECT_EQ(numbers_of(walk(v, echo, "EF")), (std::vector<int32_t>{2, 3, 4, 5, 6}));
}
