// crashmail, a real FidoNet tosser, as the judge of *.msg areas that
// vellum.so writes: its settings for a node in a temporary directory, runs of
// it, and a small reader of the type-2+ packets it makes.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "vellum_test_support.h"

namespace vellum_test {

inline const char* const crashmail_program = "/usr/bin/crashmail";

inline uint16_t packet_u16(const std::string& b, size_t o) {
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
inline std::vector<PacketMessage> read_packet(const std::string& b) {
    std::vector<PacketMessage> out;
    if (b.size() < 60 || packet_u16(b, 18) != 2) return out;
    PacketMessage header{};
    header.pkt_orig_node = packet_u16(b, 0);
    header.pkt_dest_node = packet_u16(b, 2);
    header.pkt_orig_net = packet_u16(b, 20);
    header.pkt_dest_net = packet_u16(b, 22);
    header.pkt_orig_zone = packet_u16(b, 34);
    header.pkt_dest_zone = packet_u16(b, 36);
    header.pkt_orig_point = packet_u16(b, 50);
    header.pkt_dest_point = packet_u16(b, 52);
    size_t pos = 58;
    auto text_field = [&](size_t limit) {
        const size_t end = b.find('\0', pos);
        if (end == std::string::npos || end - pos > limit) throw std::runtime_error("bad packet text");
        std::string value = b.substr(pos, end - pos);
        pos = end + 1;
        return value;
    };
    while (pos + 2 <= b.size() && packet_u16(b, pos) == 2) {
        if (pos + 34 > b.size()) throw std::runtime_error("short packed message");
        PacketMessage m = header;
        m.orig_node = packet_u16(b, pos + 2);
        m.dest_node = packet_u16(b, pos + 4);
        m.orig_net = packet_u16(b, pos + 6);
        m.dest_net = packet_u16(b, pos + 8);
        m.attribute = packet_u16(b, pos + 10);
        pos += 14 + 20;  // fixed fields and the date text
        m.to = text_field(36);
        m.from = text_field(36);
        m.subject = text_field(72);
        m.text = text_field(1 << 20);
        out.push_back(m);
    }
    return out;
}

inline std::vector<std::string> text_lines(const std::string& text) {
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

inline bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// Makes the work folders and writes crashmail's settings for the node
// 2:5020/1 in `dir`, followed by `areas` (its NODE, ROUTE, NETMAIL, AREA and
// EXPORT lines); returns the settings' path.
inline std::string write_crashmail_prefs(const TempDir& dir, const std::string& areas) {
    for (const char* sub : {"outbound", "inbound", "tmp", "packets"}) fs::create_directories(dir / sub);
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
               "DOMAIN \"FidoNet\"\n" +
                   areas);
    return config;
}

// Runs crashmail with the settings and one command word ("SCAN", "TOSS").
inline tessera::test::RunResult run_crashmail(const TempDir& dir, const std::string& config, const std::string& word) {
    return tessera::test::run_program(crashmail_program, {"SETTINGS", config, word}, dir / "run.txt");
}

// Every message of the packets crashmail left below `dir`: netmail goes to
// the outbound as .out packets, echomail as a .pkt that a flow file names.
// The packets are removed, so the next run's come alone.
inline std::vector<PacketMessage> take_packets(const TempDir& dir) {
    std::vector<PacketMessage> messages;
    std::vector<fs::path> packets;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".out" && extension != ".pkt")) continue;
        for (auto& m : read_packet(read_file(entry.path().string()))) messages.push_back(m);
        packets.push_back(entry.path());
    }
    for (const auto& packet : packets) fs::remove(packet);
    return messages;
}

}  // namespace vellum_test
