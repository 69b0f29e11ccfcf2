// crashmail, a real FidoNet tosser, exports what vellum.so posts into *.msg
// areas: the packets it makes must carry the right addresses and the body.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "vellum_test_support.h"

using namespace tessera;
using namespace vellum_test;

namespace {

const char* const crashmail_program = "/usr/bin/crashmail";

uint16_t le16(const std::string& b, size_t o) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[o]) | static_cast<uint8_t>(b[o + 1]) << 8);
}

// One message of a type-2+ packet, with the packet header's addresses.
struct PacketMessage {
    uint16_t pkt_orig_zone, pkt_orig_net, pkt_orig_node, pkt_orig_point;
    uint16_t pkt_dest_zone, pkt_dest_net, pkt_dest_node, pkt_dest_point;
    uint16_t orig_net, orig_node, dest_net, dest_node, attribute;
    std::string to, from, subject, text;
};

// A small reader of type-2+ packets: a 58-byte header, then packed messages
// (type 2, fixed fields, four zero-terminated texts) until a type 0.
std::vector<PacketMessage> read_packet(const std::string& b) {
    std::vector<PacketMessage> out;
    if (b.size() < 60 || le16(b, 18) != 2) return out;
    PacketMessage header{};
    header.pkt_orig_node = le16(b, 0);
    header.pkt_dest_node = le16(b, 2);
    header.pkt_orig_net = le16(b, 20);
    header.pkt_dest_net = le16(b, 22);
    header.pkt_orig_zone = le16(b, 34);
    header.pkt_dest_zone = le16(b, 36);
    header.pkt_orig_point = le16(b, 50);
    header.pkt_dest_point = le16(b, 52);
    size_t pos = 58;
    auto text_field = [&](size_t limit) {
        const size_t end = b.find('\0', pos);
        if (end == std::string::npos || end - pos > limit) throw std::runtime_error("bad packet text");
        std::string value = b.substr(pos, end - pos);
        pos = end + 1;
        return value;
    };
    while (pos + 2 <= b.size() && le16(b, pos) == 2) {
        if (pos + 34 > b.size()) throw std::runtime_error("short packed message");
        PacketMessage m = header;
        m.orig_node = le16(b, pos + 2);
        m.dest_node = le16(b, pos + 4);
        m.orig_net = le16(b, pos + 6);
        m.dest_net = le16(b, pos + 8);
        m.attribute = le16(b, pos + 10);
        pos += 14 + 20;  // fixed fields and the date text
        m.to = text_field(36);
        m.from = text_field(36);
        m.subject = text_field(72);
        m.text = text_field(1 << 20);
        out.push_back(m);
    }
    return out;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\r', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] == '\n') line.erase(0, 1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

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
    for (const char* sub : {"netmail", "echo", "outbound", "inbound", "tmp", "packets"}) {
        std::filesystem::create_directory(dir / sub);
    }
    // crashmail keeps its high-water mark in 1.msg and never exports it.
    const std::string placeholder = std::string(190, '\0') + '\0';
    write_file(dir / "netmail/1.msg", placeholder);
    write_file(dir / "echo/1.msg", placeholder);

    Vellum v;
    ASSERT_EQ(post(v, dir / "netmail", "NF", "Harness Sysop", "2:5020/1", "Point User", "2:5020/1.7", "To the point",
                   {"Hello point.", "Second line."}), 0);
    ASSERT_EQ(post(v, dir / "netmail", "NF", "Point Sender", "2:5020/1.3", "Zone1 Person", "1:123/456", "Across zones",
                   {"Hello zone one."}), 0);
    ASSERT_EQ(post(v, dir / "echo", "EF", "Harness Sysop", "2:5020/1", "All", "", "Echo test",
                   {"Echo body line."}), 0);

    const std::string config = dir / "crashmail.prefs";
    write_file(config,
               "SYSOP \"Harness Sysop\"\n"
               "LOGFILE \"" + dir / "crashmail.log" + "\"\n"
               "LOGLEVEL 6\n"
               "DUPEFILE \"" + dir / "dupes" + "\" 200\n"
               "DEFAULTZONE 2\n"
               "INBOUND \"" + dir / "inbound" + "\"\n"
               "OUTBOUND \"" + dir / "outbound" + "\"\n"
               "TEMPDIR \"" + dir / "tmp" + "\"\n"
               "CREATEPKTDIR \"" + dir / "tmp" + "\"\n"
               "PACKETDIR \"" + dir / "packets" + "\"\n"
               "STATSFILE \"" + dir / "stats" + "\"\n"
               "AKA 2:5020/1.0\n"
               "DOMAIN \"FidoNet\"\n"
               "NODE 2:5020/1.7 \"\" \"\"\n"
               "NODE 1:123/456.0 \"\" \"\"\n"
               "NODE 2:5020/2.0 \"\" \"\"\n"
               "ROUTE \"2:5020/1.7\" \"2:5020/1.7\" 2:5020/1.0\n"
               "ROUTE \"1:*/*.*\" \"1:123/456.0\" 2:5020/1.0\n"
               "NETMAIL \"NETMAIL\" 2:5020/1.0 MSG \"" + dir / "netmail" + "\"\n"
               "AREA \"TEST.ECHO\" 2:5020/1.0 MSG \"" + dir / "echo" + "\"\n"
               "EXPORT 2:5020/2.0\n");
    const tessera::test::RunResult run = tessera::test::run_program(crashmail_program, {"SETTINGS", config, "SCAN"}, dir / "run.txt");
    ASSERT_EQ(run.code, 0) << run.console;

    std::vector<PacketMessage> messages;
    std::string listing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        listing += entry.path().string() + "\n";
        // Netmail goes to the outbound as .out packets, echomail as a .pkt
        // that a flow file names.
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".out" && extension != ".pkt")) continue;
        for (auto& m : read_packet(read_file(entry.path().string()))) messages.push_back(m);
    }
    ASSERT_EQ(messages.size(), 3u) << listing << read_file(dir / "crashmail.log");
    std::map<std::string, PacketMessage> by_subject;
    for (const auto& m : messages) by_subject[m.subject] = m;

    const PacketMessage& to_point = by_subject.at("To the point");
    EXPECT_EQ(to_point.from, "Harness Sysop");
    EXPECT_EQ(to_point.to, "Point User");
    EXPECT_EQ(to_point.pkt_dest_zone, 2);
    EXPECT_EQ(to_point.pkt_dest_net, 5020);
    EXPECT_EQ(to_point.pkt_dest_node, 1);
    EXPECT_EQ(to_point.pkt_dest_point, 7);
    EXPECT_EQ(to_point.dest_net, 5020);
    EXPECT_EQ(to_point.dest_node, 1);
    EXPECT_EQ(to_point.orig_net, 5020);
    EXPECT_EQ(to_point.orig_node, 1);
    const auto point_lines = text_lines(to_point.text);
    EXPECT_TRUE(has_line(point_lines, "\x01TOPT 7"));
    EXPECT_TRUE(has_line(point_lines, "\x01INTL 2:5020/1 2:5020/1"));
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
    ASSERT_FALSE(echo_lines.empty());
    EXPECT_EQ(echo_lines[0], "AREA:TEST.ECHO");
    EXPECT_TRUE(has_line(echo_lines, "Echo body line."));
    EXPECT_TRUE(has_line(echo_lines, "--- Vellum Handling Mail Library Plug-In v0.19.00-B5"));
    EXPECT_TRUE(has_line(echo_lines, " * Origin: Tessera - Keen! Fileecho processor. (2:5020/1)"));
    EXPECT_TRUE(has_line(echo_lines, "SEEN-BY: 5020/1"));
}
