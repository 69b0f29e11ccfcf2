// Messages of a type 2+ packet as crashmail writes them, read field by
// field: the tests judge what crashmail exported from the bases this
// program writes.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "common/byte_order.h"

namespace tessera::areafix_test {

inline const char* const crashmail_program = "/usr/bin/crashmail";

struct Packed {
    uint16_t dest_zone = 0, dest_net = 0, dest_node = 0, dest_point = 0;
    uint16_t orig_net = 0, orig_node = 0, msg_dest_net = 0, msg_dest_node = 0;
    std::string to, from, subject;
    std::vector<std::string> lines;
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

inline bool c_text(ByteReader& in, size_t limit, std::string& value) {
    value.clear();
    uint8_t c = 0;
    while (in.u8(c)) {
        if (c == 0) return true;
        if (value.size() == limit) return false;
        value += static_cast<char>(c);
    }
    return false;
}

// The messages of a type 2+ packet: a 58-byte header, packed messages of
// type 2 until a type 0.
inline std::vector<Packed> read_packet(const std::string& bytes) {
    std::vector<Packed> out;
    ByteReader in(bytes);
    uint16_t words[29];
    for (uint16_t& w : words) {
        if (!in.u16(w)) return out;
    }
    Packed header;
    header.dest_node = words[1];
    header.dest_net = words[11];
    header.dest_zone = words[18];
    header.dest_point = words[26];
    uint16_t type = 0;
    while (in.u16(type) && type == 2) {
        Packed m = header;
        uint16_t attribute = 0, cost = 0;
        if (!in.u16(m.orig_node) || !in.u16(m.msg_dest_node) || !in.u16(m.orig_net) || !in.u16(m.msg_dest_net) ||
            !in.u16(attribute) || !in.u16(cost) || !in.skip(20))
            break;
        std::string text;
        if (!c_text(in, 36, m.to) || !c_text(in, 36, m.from) || !c_text(in, 72, m.subject) || !c_text(in, 1 << 20, text)) break;
        std::string line;
        for (char c : text) {
            if (c == '\r') {
                m.lines.push_back(line);
                line.clear();
            } else if (c != '\n') {
                line += c;
            }
        }
        out.push_back(m);
    }
    return out;
}

}  // namespace tessera::areafix_test
