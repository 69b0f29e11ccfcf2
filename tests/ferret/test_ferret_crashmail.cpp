// crashmail, a real FidoNet tosser, exports the answers that the file-find
// robot posts into a *.MSG echomail area: they leave as echomail of that
// area with the robot's sender, the asker as receiver and the items.
#include <gtest/gtest.h>

#include "tests/ferret/ferret_node.h"
#include "tests/vellum/crashmail_peer.h"

namespace tessera::ferret_test {
namespace {

// The robot answers one request into a *.MSG area, and crashmail then scans that same directory
// and packs what it finds for node 2:5020/2. The robot has to run first, because its single answer
// is the message the scan must export. The unpacked message is then compared with the request and
// with the files laid out for the fileecho.
TEST(FerretCrashmail, AnswersInAMsgAreaAreExported) {
    ASSERT_TRUE(fs::exists(vellum_test::crashmail_program))
        << "crashmail is not installed: run scripts/deps.sh (Debian package crashmail)";
    FerretNode node;
    node.add({"SOFT", "Software", "TOOLS.RAR    Network Tools collection\r\nHELLO.ZIP    Hello\r\n",
              {{"TOOLS.RAR", "tools archive\n"}, {"HELLO.ZIP", "hello\n"}}});
    write_file(node / "find.lst", "SOFT\n");
    node.configure("DLL_FERRET FEmsgbase/find FEmsgbase/echo @find.lst 2:5020/1 test.tpl\n");
    node.post("EF", "msgbase/find", "Petr Ivanov", "*.rar hello.zip");
    ASSERT_EQ(node.run().code, 0);
    ASSERT_EQ(node.messages('F', "msgbase/echo").size(), 1u);

    vellum_test::TempDir work;
    fs::create_directories(work / "netmail");
    // The AREA path is the directory the robot posted into, so the two programs meet only through
    // the stored message. The name FILEFIND is given here alone and comes back as the AREA line of
    // the packet.
    const std::string prefs = vellum_test::write_crashmail_prefs(
        work, "NODE 2:5020/2.0 \"\" \"\"\n"
              "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + work / "netmail" + "\"\n"
              "AREA \"FILEFIND\" 2:5020/1.0 MSG \"" + node / "msgbase/echo" + "\"\n"
              "EXPORT 2:5020/2.0\n");
    const auto run = vellum_test::run_crashmail(work, prefs, "SCAN");
    ASSERT_EQ(run.code, 0) << run.console;

    const auto packed = vellum_test::take_packets(work);
    ASSERT_EQ(packed.size(), 1u) << read_file(work / "crashmail.log");
    const auto& m = packed[0];
    EXPECT_EQ(m.from, "Tessera");
    EXPECT_EQ(m.to, "Petr Ivanov");
    EXPECT_EQ(m.subject, "*.rar hello.zip");
    EXPECT_EQ(m.pkt_dest_node, 2);
    const auto lines = vellum_test::text_lines(m.text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "AREA:FILEFIND");
    EXPECT_TRUE(vellum_test::has_line(lines, " Files found:"));
    // The last figure is the size on disk: "tools archive" and its newline make 14 bytes, "hello"
    // and its newline 6.
    EXPECT_TRUE(vellum_test::has_line(lines, " ITEM SOFT TOOLS.RAR 14"));
    EXPECT_TRUE(vellum_test::has_line(lines, " ITEM SOFT HELLO.ZIP 6"));
    EXPECT_TRUE(vellum_test::has_line(lines, " END 2:5020/1.0"));
    EXPECT_TRUE(vellum_test::has_line(lines, "\x01MSGID: 2:5020/1 "));
    EXPECT_TRUE(vellum_test::has_line(lines, "SEEN-BY: 5020/1 2"));
}

}  // namespace
}  // namespace tessera::ferret_test
