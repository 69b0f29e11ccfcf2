// crashmail, a real FidoNet tosser, exports what vellum.so posts into *.msg
// areas: the packets it makes must carry the right addresses and the body.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "crashmail_peer.h"

using namespace tessera;
using namespace vellum_test;

namespace {

// Builds one message record and hands it to the library, returning postmessage's status, which the
// test below takes as success when it is 0. Every post gets the same attributes plus a tearline
// and an origin line, so the text that comes back is longer than `lines`.
uint8_t post(Vellum& v, const std::string& base, const std::string& type, const std::string& from_name,
             const std::string& from, const std::string& to_name, const std::string& to, const std::string& subject,
             const MessageLines& lines) {
    MessageRecord r;
    r.message_base_path = base;
    r.type_of_base = type;
    r.from_name = from_name;
    r.from_address = from;
    r.to_name = to_name;
    r.to_address = to;
    r.subject = subject;
    r.attributes = "PVT LOC";
    r.add_tearline = 1;
    r.add_origin = 1;
    r.lines = lines;
    return v.postmessage(&r, nullptr);
}

}  // namespace

TEST(CrashmailPeer, ExportsPostedNetmailAndEchomail) {
    ASSERT_TRUE(std::filesystem::exists(crashmail_program))
        << "crashmail is not installed: run scripts/deps.sh (Debian package crashmail)";
    TempDir dir;
    for (const char* sub : {"netmail", "echo"}) std::filesystem::create_directory(dir / sub);
    // crashmail keeps its high-water mark in 1.msg and never exports it.
    const std::string placeholder = std::string(190, '\0') + '\0';
    write_file(dir / "netmail/1.msg", placeholder);
    write_file(dir / "echo/1.msg", placeholder);

    Vellum v;
    ASSERT_EQ(post(v, dir / "netmail", "NF", "Harness Sysop", "2:5020/1", "Point User", "2:5020/1.7", "To the point",
                   {"Hello point.", "Second line."}), 0);
    // The sender is a point and the receiver is in another zone, so this one message needs both
    // FMPT and a cross-zone INTL.
    ASSERT_EQ(post(v, dir / "netmail", "NF", "Point Sender", "2:5020/1.3", "Zone1 Person", "1:123/456", "Across zones",
                   {"Hello zone one."}), 0);
    ASSERT_EQ(post(v, dir / "echo", "EF", "Harness Sysop", "2:5020/1", "All", "", "Echo test",
                   {"Echo body line."}), 0);

    // Each post gets its own link: the point's mail goes to 2:5020/1.7, anything for zone 1 to
    // 1:123/456 and the echo to 2:5020/2. The packet header's destination therefore shows which
    // rule was applied.
    const std::string config = write_crashmail_prefs(dir,
                                                     "NODE 2:5020/1.7 \"\" \"\"\n"
                                                     "NODE 1:123/456.0 \"\" \"\"\n"
                                                     "NODE 2:5020/2.0 \"\" \"\"\n"
                                                     "ROUTE \"2:5020/1.7\" \"2:5020/1.7\" 2:5020/1.0\n"
                                                     "ROUTE \"1:*/*.*\" \"1:123/456.0\" 2:5020/1.0\n"
                                                     "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + dir / "netmail" + "\"\n"
                                                     "AREA \"TEST.ECHO\" 2:5020/1.0 MSG \"" + dir / "echo" + "\"\n"
                                                     "EXPORT 2:5020/2.0\n");
    const tessera::test::RunResult run = run_crashmail(dir, config, "SCAN");
    ASSERT_EQ(run.code, 0) << run.console;

    const std::vector<PacketMessage> messages = take_packets(dir);
    // Counted before the map is filled, since two messages with the same subject would collapse
    // into one entry there.
    ASSERT_EQ(messages.size(), 3u) << read_file(dir / "crashmail.log");
    std::map<std::string, PacketMessage> by_subject;
    for (const auto& m : messages) by_subject[m.subject] = m;

    const PacketMessage& to_point = by_subject.at("To the point");
    EXPECT_EQ(to_point.from, "Harness Sysop");
    EXPECT_EQ(to_point.to, "Point User");
    EXPECT_EQ(to_point.pkt_dest_zone, 2);
    EXPECT_EQ(to_point.pkt_dest_net, 5020);
    EXPECT_EQ(to_point.pkt_dest_node, 1);
    // Net and node alone cannot tell the point from its boss node; the 7 shows up only here and in
    // the TOPT line.
    EXPECT_EQ(to_point.pkt_dest_point, 7);
    EXPECT_EQ(to_point.dest_net, 5020);
    EXPECT_EQ(to_point.dest_node, 1);
    EXPECT_EQ(to_point.orig_net, 5020);
    EXPECT_EQ(to_point.orig_node, 1);
    const auto point_lines = text_lines(to_point.text);
    EXPECT_TRUE(has_line(point_lines, "\x01TOPT 7"));
    EXPECT_TRUE(has_line(point_lines, "\x01INTL 2:5020/1 2:5020/1"));
    // has_line compares prefixes, so the closing space matters: it rejects 2:5020/1.7 and leaves
    // the serial after it free.
    EXPECT_TRUE(has_line(point_lines, "\x01MSGID: 2:5020/1 "));
    EXPECT_TRUE(has_line(point_lines, "Hello point."));
    EXPECT_TRUE(has_line(point_lines, "Second line."));

    const PacketMessage& cross = by_subject.at("Across zones");
    EXPECT_EQ(cross.pkt_dest_zone, 1);
    EXPECT_EQ(cross.pkt_dest_net, 123);
    EXPECT_EQ(cross.pkt_dest_node, 456);
    EXPECT_EQ(cross.dest_net, 123);
    EXPECT_EQ(cross.dest_node, 456);
    EXPECT_EQ(cross.orig_net, 5020);
    EXPECT_EQ(cross.orig_node, 1);
    const auto cross_lines = text_lines(cross.text);
    EXPECT_TRUE(has_line(cross_lines, "\x01INTL 1:123/456 2:5020/1"));
    EXPECT_TRUE(has_line(cross_lines, "\x01" "FMPT 3"));
    EXPECT_TRUE(has_line(cross_lines, "\x01MSGID: 2:5020/1.3 "));
    EXPECT_TRUE(has_line(cross_lines, "Hello zone one."));
    EXPECT_TRUE(has_line(cross_lines, " * Origin: Tessera - Keen! Fileecho processor. (2:5020/1.3)"));

    const PacketMessage& echo = by_subject.at("Echo test");
    EXPECT_EQ(echo.pkt_dest_net, 5020);
    EXPECT_EQ(echo.pkt_dest_node, 2);
    const auto echo_lines = text_lines(echo.text);
    // Fatal, because the next check indexes the first line.
    ASSERT_FALSE(echo_lines.empty());
    EXPECT_EQ(echo_lines[0], "AREA:TEST.ECHO");
    EXPECT_TRUE(has_line(echo_lines, "Echo body line."));
    EXPECT_TRUE(has_line(echo_lines, "--- Vellum Handling Mail Library Plug-In v0.19.00-B5"));
    EXPECT_TRUE(has_line(echo_lines, " * Origin: Tessera - Keen! Fileecho processor. (2:5020/1)"));
    // Also a prefix, so more nodes may follow on the same line.
    EXPECT_TRUE(has_line(echo_lines, "SEEN-BY: 5020/1"));
}
