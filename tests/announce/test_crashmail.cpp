// crashmail, a real FidoNet tosser, scans the *.MSG area the announce phase
// posted into and exports the announcements to a link: they are echomail of
// the right area with the report's lines. (Debian's crashmail cannot read
// JAM bases at all, its own included: its JAM side is judged by the format
// reader of the Squish and JAM tests.)
#include <gtest/gtest.h>

#include <map>

#include "announce_node.h"
#include "tests/areafix/packet_reader.h"
#include "tests/support/test_support.h"

namespace tessera::announce_test {
namespace {

using areafix_test::crashmail_program;
using areafix_test::Packed;
using areafix_test::read_packet;

TEST(AnnounceCrashmail, AnnouncementsAreExportedAsEchomail) {
    ASSERT_TRUE(fs::exists(crashmail_program)) << "crashmail is not installed: run scripts/deps.sh (Debian package crashmail)";
    AnnounceNode a;
    a.configure("ANNOUNCE FEbases/msg 2:5020/1 *\nLIMIT_MESSAGESIZE 2\n"
                "ANNOUNCE_SORT FILE\n");
    // crashmail keeps its high-water mark in 1.msg and never exports it.
    write_file(a.node / "bases/msg/1.msg", std::string(191, '\0'));
    for (const std::string f : {"a.zip", "b.zip", "c.zip"}) {
        Tic t;
        t.file = f;
        t.content = "content of " + f;
        a.leave(f.substr(0, 1) + ".tic", t);
    }
    ASSERT_EQ(a.node.run({"ANNOUNCE"}).code, 0) << a.node.log_text();
    ASSERT_TRUE(a.tics_left().empty()) << a.node.log_text();

    const std::string cm = a.node / "cm";
    for (const char* sub : {"in", "out", "tmp", "packets"}) fs::create_directories(cm + "/" + sub);
    write_file(cm + "/crashmail.prefs",
               "SYSOP \"Node Sysop\"\nLOGFILE \"" + cm + "/crashmail.log\"\nLOGLEVEL 6\n"
               "DUPEFILE \"" + cm + "/dupes\" 200\nDEFAULTZONE 2\n"
               "INBOUND \"" + cm + "/in\"\nOUTBOUND \"" + cm + "/out\"\n"
               "TEMPDIR \"" + cm + "/tmp\"\nCREATEPKTDIR \"" + cm + "/tmp\"\n"
               "PACKETDIR \"" + cm + "/packets\"\nSTATSFILE \"" + cm + "/stats\"\n"
               "AKA 2:5020/1.0\nDOMAIN \"FidoNet\"\nNODE 2:5020/2.0 \"\" \"\"\n"
               "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + a.node / "temp" + "\"\n"
               "AREA \"NEWMSG\" 2:5020/1.0 MSG \"" + a.node / "bases/msg" + "\"\nEXPORT 2:5020/2.0\n");
    const test::RunResult run = test::run_program(crashmail_program, {"SETTINGS", cm + "/crashmail.prefs", "SCAN"},
                                                  cm + "/run.txt");
    ASSERT_EQ(run.code, 0) << run.console;

    std::map<std::string, std::vector<Packed>> by_area;
    // Echomail goes out as unpacked packets listed in the link's flow file.
    for (const auto& entry : fs::recursive_directory_iterator(cm + "/packets")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || extension != ".pkt") continue;
        for (auto& m : read_packet(read_file(entry.path().string()))) {
            ASSERT_FALSE(m.lines.empty());
            by_area[m.lines.front()].push_back(m);
        }
    }
    std::string listing;
    for (const auto& e : fs::recursive_directory_iterator(cm)) listing += e.path().string() + "\n";
    // Five report lines, three per message: two messages.
    {
        const std::string area = "AREA:NEWMSG";
        const auto& messages = by_area[area];
        ASSERT_EQ(messages.size(), 2u) << listing << read_file(cm + "/crashmail.log");
        std::vector<std::string> text;
        for (const Packed& m : messages) {
            EXPECT_EQ(m.from, "Files Robot");
            EXPECT_EQ(m.to, "All");
            EXPECT_EQ(m.subject, "New uploads");
            EXPECT_EQ(m.dest_node, 2);
            EXPECT_EQ(m.orig_node, 1);
            bool tear = false, origin = false;
            for (const auto& l : m.lines) {
                if (l.empty() || l[0] == '\x01' || l == area || l.rfind("SEEN-BY:", 0) == 0) continue;
                if (l.rfind("---", 0) == 0) tear = true;
                else if (l.rfind(" * Origin:", 0) == 0) origin = l.find("(2:5020/1)") != std::string::npos;
                else text.push_back(l);
            }
            EXPECT_TRUE(tear && origin) << ::testing::PrintToString(m.lines);
        }
        std::sort(text.begin(), text.end());  // the packet's order is crashmail's
        EXPECT_EQ(text, (std::vector<std::string>{" End of list", " New files",
                                                  " TEST.FILES a.zip 16 2:5020/2.0 A file for the test",
                                                  " TEST.FILES b.zip 16 2:5020/2.0 A file for the test",
                                                  " TEST.FILES c.zip 16 2:5020/2.0 A file for the test"}));
    }
}

}  // namespace
}  // namespace tessera::announce_test
