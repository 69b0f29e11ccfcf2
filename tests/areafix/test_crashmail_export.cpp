// crashmail, a real FidoNet tosser, exports the robot's answers, notices and
// forwarded requests into packets: they are valid netmail with the right
// addresses, subject and text.
#include <gtest/gtest.h>

#include <map>

#include "tests/areafix/packet_reader.h"
#include "tests/areafix/robot_node.h"
#include "tests/support/test_support.h"

namespace tessera::areafix_test {
namespace {

TEST(AreafixCrashmail, AnswersNoticesAndForwardsAreExported) {
    ASSERT_TRUE(fs::exists(crashmail_program)) << "crashmail is not installed: run scripts/deps.sh (Debian package crashmail)";
    RobotNode node;
    node.configure();
    // crashmail keeps its high-water mark in 1.msg and never exports it.
    write_file(node / "outmail/1.msg", std::string(191, '\0'));
    Request r;
    // The first area exists on this node and gets linked; the second matches RU.* and is forwarded
    // to 2:5020/2.
    r.lines = {"+NODELIST", "+RU.EXAMPLE"};
    node.send(r);
    Request stranger;
    // This address has no NODE line in the configuration, so the request is refused although its
    // subject is link 3's password.
    stranger.from = "2:5020/77";
    node.send(stranger);
    ASSERT_EQ(node.run().code, 0);
    // The placeholder 1.msg, the answer to link 3, the forwarded request, the refusal and the
    // notice to the sysop.
    ASSERT_EQ(node.answers().size(), 5u);

    // Created before the settings file, which is written into cm; the scan of cm/out below would
    // throw if that directory were missing.
    for (const char* sub : {"cm/in", "cm/out", "cm/tmp", "cm/packets"}) fs::create_directories(node / sub);
    const std::string config = node / "cm/crashmail.prefs";
    // The "/" of RobotNode binds tighter than "+", so each path is complete before it is joined to
    // the text. The NETMAIL area is outmail, where the robot leaves its answers, and the NODE
    // lines name the three expected receivers.
    write_file(config, "SYSOP \"Node Sysop\"\nLOGFILE \"" + node / "cm/crashmail.log" + "\"\nLOGLEVEL 6\n"
                       "DUPEFILE \"" + node / "cm/dupes" + "\" 200\nDEFAULTZONE 2\n"
                       "INBOUND \"" + node / "cm/in" + "\"\nOUTBOUND \"" + node / "cm/out" + "\"\n"
                       "TEMPDIR \"" + node / "cm/tmp" + "\"\nCREATEPKTDIR \"" + node / "cm/tmp" + "\"\n"
                       "PACKETDIR \"" + node / "cm/packets" + "\"\nSTATSFILE \"" + node / "cm/stats" + "\"\n"
                       "AKA 2:5020/1.0\nDOMAIN \"FidoNet\"\n"
                       "NODE 2:5020/2.0 \"\" \"\"\nNODE 2:5020/3.0 \"\" \"\"\nNODE 2:5020/77.0 \"\" \"\"\n"
                       "ROUTE \"2:*/*.*\" \"2:*/*.0\" 2:5020/1.0\n"
                       "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + node / "outmail" + "\"\n");
    const test::RunResult run = test::run_program(crashmail_program, {"SETTINGS", config, "SCAN"}, node / "cm/run.txt");
    ASSERT_EQ(run.code, 0) << run.console;

    // Unpacked netmail goes out by flavour: crash ".cut", hold ".hut".
    std::map<std::string, Packed> by_subject;
    // Filled under the same key as by_subject. Subjects must differ between messages, as a later
    // one with the same subject replaces the earlier.
    std::map<std::string, std::string> flavour;
    for (const auto& entry : fs::recursive_directory_iterator(node / "cm/out")) {
        const std::string extension = entry.path().extension().string();
        // The extension includes its dot, so ".cut" and ".hut" both leave "ut" from position 2.
        // The size test comes first because substr(2) throws on an empty extension.
        if (!entry.is_regular_file() || extension.size() != 4 || extension.substr(2) != "ut") continue;
        for (auto& m : read_packet(read_file(entry.path().string()))) {
            flavour[m.subject] = extension;
            by_subject[m.subject] = m;
        }
    }
    // Gathered before the count is checked, so a failure shows which files crashmail made.
    std::string listing;
    for (const auto& e : fs::recursive_directory_iterator(node / "cm")) listing += e.path().string() + "\n";
    // The notice to the sysop is for this node itself and stays here.
    ASSERT_EQ(by_subject.size(), 3u) << listing << read_file(node / "cm/crashmail.log");

    const Packed& answer = by_subject.at("Answer on your request ...");
    EXPECT_EQ(answer.to, "Three Sysop");
    EXPECT_EQ(answer.from, "Tessera");
    // dest_net and dest_node come from the packet header, msg_dest_node and orig_node from the
    // message itself; the two destinations must agree.
    EXPECT_EQ(answer.dest_net, 5020);
    EXPECT_EQ(answer.dest_node, 3);
    EXPECT_EQ(answer.msg_dest_node, 3);
    EXPECT_EQ(answer.orig_node, 1);
    EXPECT_EQ(flavour.at(answer.subject), ".cut") << "link 3 takes its answers crash";
    // Searches for two parts of one line, because the blanks between the area name and its status
    // depend on the template.
    EXPECT_TRUE(std::any_of(answer.lines.begin(), answer.lines.end(), [](const std::string& l) {
        return l.find("NODELIST") != std::string::npos && l.find("linked in receive-only mode") != std::string::npos;
    }));

    // A forwarded request has the uplink's password as its subject, which makes it the key here.
    const Packed& forward = by_subject.at("UPLINKPW");
    EXPECT_EQ(forward.to, "Allfix");
    EXPECT_EQ(forward.dest_node, 2);
    EXPECT_TRUE(forward.has("+RU.EXAMPLE"));
    // 2:5020/2 has &H in its NODE line, so its mail is held.
    EXPECT_EQ(flavour.at(forward.subject), ".hut");

    const Packed& refusal = by_subject.at("You not listed on my system!");
    EXPECT_EQ(refusal.dest_node, 77);
    EXPECT_TRUE(refusal.has("You not listed in my config, and your access is denied."));
}

}  // namespace
}  // namespace tessera::areafix_test
