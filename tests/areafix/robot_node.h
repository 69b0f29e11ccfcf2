// A node directory for the robot's tests: the configuration, requests written
// as *.MSG netmail, runs of the built program and the answers read back from
// the second netmail directory.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine/engine_test_util.h"

namespace tessera::areafix_test {

using engine_test::read_file;
using engine_test::split_lines;
using engine_test::write_file;
namespace fs = std::filesystem;

// One *.MSG message: the header fields and the body lines (split at CR).
struct Msg {
    // The path given to read_msg, set even when the file is too short to hold a header.
    std::string file;
    std::string from, to, subject;
    uint16_t attribute = 0;
    std::vector<std::string> lines;

    // Compares whole lines, kludge lines included, so a kludge must be asked for with its leading
    // \x01, as in "\x01TOPT 1".
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // The body without kludge lines.
    std::vector<std::string> text() const {
        std::vector<std::string> t;
        for (const auto& l : lines) {
            // Empty lines stay in, so positions in the result match the body once the kludges are
            // gone.
            if (l.empty() || l[0] != '\x01') t.push_back(l);
        }
        return t;
    }
};

// Bits of the 16-bit attribute word that msg_bytes writes and read_msg reads at offset 186;
// combine them with OR.
enum : uint16_t { msg_pvt = 0x0001, msg_crash = 0x0002, msg_rcv = 0x0004, msg_kill = 0x0080, msg_local = 0x0100,
                  msg_hold = 0x0200 };

// A request from `from` (zone:net/node[.point]) to `to`.
struct Request {
    // The default sender and the subject below match the NODE line of 2:5020/3 in RobotSettings,
    // where the subject is that link's password.
    std::string from = "2:5020/3";
    std::string to = "2:5020/1";
    std::string to_name = "Tessera";
    std::string subject = "THREEPW";
    std::vector<std::string> lines;
    bool tear_line = true;
    uint16_t attribute = msg_pvt;
};

// Returns the number after the first `start`, up to `end` or the end of the text: for
// "2:5020/3.7", ':' and '/' give 5020, '/' and '.' give 3. Without `start` the result is 0, which
// is how an address with no point reads; text that is not a number makes std::stoul throw.
inline uint16_t part(const std::string& address, char start, char end) {
    const size_t a = address.find(start);
    if (a == std::string::npos) return 0;
    const size_t b = address.find(end, a + 1);
    return static_cast<uint16_t>(std::stoul(address.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1)));
}

// Builds a whole *.MSG file: a 190-byte header at fixed offsets, then CR-ended body lines and a
// closing NUL. read_msg uses the same offsets, so change both together.
inline std::string msg_bytes(const Request& r) {
    std::string header(190, '\0');
    auto put_text = [&](size_t offset, const std::string& value, size_t width) {
        // Cuts the value to width - 1 bytes, so the zero fill leaves a NUL at the end of the
        // field.
        header.replace(offset, std::min(value.size(), width - 1), value.substr(0, width - 1));
    };
    auto put16 = [&](size_t offset, uint16_t value) {
        // Low byte first: net 5020 is 0x139C and is stored as 9C 13.
        header[offset] = static_cast<char>(value & 0xFF);
        header[offset + 1] = static_cast<char>(value >> 8);
    };
    put_text(0, "Link Sysop", 36);
    put_text(36, r.to_name, 36);
    put_text(72, r.subject, 72);
    put_text(144, "16 Dec 26  10:00:00", 20);
    // The header gets nets and nodes only; zones travel in the INTL kludge and points in FMPT and
    // TOPT below.
    put16(166, part(r.to, '/', '.'));
    put16(168, part(r.from, '/', '.'));
    put16(172, part(r.from, ':', '/'));
    put16(174, part(r.to, ':', '/'));
    put16(186, r.attribute);
    auto strip_point = [](const std::string& a) { return a.substr(0, a.find('.')); };
    std::string body = "\x01INTL " + strip_point(r.to) + " " + strip_point(r.from) + "\r";
    if (r.from.find('.') != std::string::npos) body += "\x01" "FMPT " + std::to_string(part(r.from + "!", '.', '!')) + "\r";
    if (r.to.find('.') != std::string::npos) body += "\x01TOPT " + std::to_string(part(r.to + "!", '.', '!')) + "\r";
    for (const auto& l : r.lines) body += l + "\r";
    if (r.tear_line) body += "--- test\r";
    return header + body + std::string(1, '\0');
}

inline Msg read_msg(const std::string& path) {
    const std::string bytes = read_file(path);
    Msg m;
    m.file = path;
    // A file shorter than the header comes back with empty fields and no lines, so a test sees a
    // blank message instead of an exception.
    if (bytes.size() < 190) return m;
    auto text_at = [&](size_t offset, size_t width) {
        std::string t = bytes.substr(offset, width);
        return t.substr(0, t.find('\0'));
    };
    m.from = text_at(0, 36);
    m.to = text_at(36, 36);
    m.subject = text_at(72, 72);
    // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended and setting the
    // upper bits.
    m.attribute = static_cast<uint16_t>(static_cast<uint8_t>(bytes[186]) | (static_cast<uint8_t>(bytes[187]) << 8));
    std::string body = bytes.substr(190);
    body = body.substr(0, body.find('\0'));
    std::string line;
    for (char c : body) {
        if (c == '\r') {
            m.lines.push_back(line);
            line.clear();
        } else if (c != '\n') {
            line += c;
        }
    }
    // Keeps a last line that has no CR; read_packet drops such a line.
    if (!line.empty()) m.lines.push_back(line);
    return m;
}

// The messages of a *.MSG directory in the order of their numbers.
inline std::vector<Msg> read_messages(const std::string& dir) {
    std::vector<std::pair<long, std::string>> numbered;
    // With the error code a missing directory yields an empty list instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // Takes the extension in either case and needs at least one character before it; that part
        // must start with a number, or std::stol throws.
        if (name.size() < 5 || lower_text(name.substr(name.size() - 4)) != ".msg") continue;
        numbered.emplace_back(std::stol(name.substr(0, name.size() - 4)), entry.path().string());
    }
    // Sorts by the numeric value, so 10.msg follows 9.msg, which a sort by name would not give.
    // Tests rely on this to check the order of posting.
    std::sort(numbered.begin(), numbered.end());
    std::vector<Msg> messages;
    for (const auto& n : numbered) messages.push_back(read_msg(n.second));
    return messages;
}

// The standard test configuration; tests change its parts.
struct RobotSettings {
    std::string addresses = "CORE_ADDRESS 2:5020/1\nCORE_ADDRESS 2:5020/10\nCORE_ADDRESS 1:100/1\n";
    // The tests depend on these flags: +O5 and +O2 limit forwards, 2:5020/4 has no +O at all, and
    // &C or &H selects crash or hold for mail to the link.
    std::string links =
        "NODE 2:5020/2 UPLINKPW %ABZ +A+R+L100 &H \"Ivan Uplink\"\n"
        "NODE 2:5030/1 SECONDPW %AB +L0 &H \"Second Uplink\"\n"
        "NODE 2:5020/3 THREEPW %AB +L10+O5 &C \"Three Sysop\"\n"
        "NODE 2:5020/4 FOURPW %A +L10+P &H \"Four Sysop\"\n"
        "NODE 2:5020/1.1 POINTPW %A +L10+O2 &H \"Olga Point\"\n";
    // Names under RU.* go to 2:5020/2 and names under LINUX.* to 2:5030/1; the word after the
    // address is the name the forwarded request is addressed to.
    std::string uplinks =
        "UPLINK_FORWARD 2:5020/2 ALLFIX RU.* FIDO.DOCS\n"
        "UPLINK_FORWARD 2:5030/1 ALLFIX LINUX.*\n";
    std::string extra;
    // The blank line and the ";" comment before SOFT belong to the NODELIST block as block() and
    // lines_outside() count, since a block runs to the next FECHOAREA line.
    std::string areas =
        "# Fileechos of the node\n"
        "FECHOAREA NODELIST\n"
        " DESC \"Nodelists\"\n"
        " PATH fileecho/nodelist\n"
        " GROUP A\n"
        " LINKS 2:5020/2 4\n"
        "\n"
        "; the soft block keeps its comment\n"
        "FECHOAREA SOFT\n"
        " DESC \"Software\"\n"
        " PATH fileecho/soft\n"
        " GROUP B\n"
        " LINKS 2:5020/2\n"
        "\n"
        "FECHOAREA SECRET\n"
        " PATH fileecho/secret\n"
        " FLAGS -V\n"
        " GROUP A\n"
        " LINKS 2:5020/2\n"
        "\n"
        "FECHOAREA ZED\n"
        " PATH fileecho/zed\n"
        " GROUP Z\n"
        " LINKS 2:5020/2\n";
};

class RobotNode {
public:
    // Prepares the directories, plugin and templates but writes no configuration; call configure()
    // before run(). The plugins directory is not created here, so node_ has to bring it, or the
    // copy throws.
    RobotNode() {
        for (const char* sub : {"netmail", "outmail", "template"}) fs::create_directories(node_ / sub);
        fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/vellum.so", node_ / "plugins/vellum.so");
        for (const char* tpl : {"areafix.tpl", "avail.tpl", "list.tpl"}) {
            fs::copy_file(std::string(TESSERA_SOURCE_DIR) + "/examples/node/template/" + tpl, node_ / ("template/" + std::string(tpl)));
        }
    }

    void configure(const RobotSettings& s = RobotSettings{}) {
        write_file(node_ / "tessera.cfg", config_text(s));
    }
    // The areas come last because block() reads to the next FECHOAREA line or the end of the file:
    // anything after them would count as part of the last block. `extra` therefore lands outside
    // the blocks, and the line end after it closes a value that has none.
    std::string config_text(const RobotSettings& s) const {
        return s.addresses + "CORE_ZONE 2\nCORE_MAILER bso\nDIRECTORY_LOG log\nLOG_EVENT ~\n"
               "DIRECTORY_PLUGINS " + node_.dir() + "/plugins\n"
               "DIRECTORY_INBOUND inbound\nDIRECTORY_NETMAIL netmail outmail\nDIRECTORY_OUTBOUND outbound\n"
               "DIRECTORY_OUTBOUND_TICS outbound/tics\nDIRECTORY_BAD_FILES bad\nDIRECTORY_DUPE_FILES dupes\n"
               "DIRECTORY_ANNOUNCE announce\nDIRECTORY_FILEECHO fileecho\nDIRECTORY_TEMP temp\n"
               "DIRECTORY_QUEUE queue\nDIRECTORY_TEMPLATE template\nLIMIT_WAITFILE 0\n"
               "SCAN_AREAFIXNAME TESSERA ALLFIX\nNODE_DEFAULTFLAGS +L10+N\n" +
               s.links + s.uplinks + s.extra + "\n" + s.areas;
    }

    // Writes the request as the next free n.msg of the netmail directory.
    std::string send(const Request& r) {
        // Counts up from 1 and takes the first gap, so requests sent one after another keep their
        // order by number.
        int n = 1;
        while (fs::exists(node_ / ("netmail/" + std::to_string(n) + ".msg"))) ++n;
        const std::string path = node_ / ("netmail/" + std::to_string(n) + ".msg");
        write_file(path, msg_bytes(r));
        return path;
    }

    engine_test::RunResult run(const std::vector<std::string>& words = {"SCAN"}) const { return node_.run(words); }

    std::vector<Msg> answers() const { return read_messages(node_ / "outmail"); }
    std::vector<Msg> netmail() const { return read_messages(node_ / "netmail"); }
    std::string config() const { return read_file(node_ / "tessera.cfg"); }
    std::vector<std::string> config_lines() const { return split_lines(config()); }
    // The lines of the fileecho's block, from its FECHOAREA line to the next.
    std::vector<std::string> block(const std::string& area) const {
        std::vector<std::string> out;
        bool in = false;
        for (const auto& l : config_lines()) {
            // The whole line must match, in the same case; an unknown area gives an empty result.
            if (l.rfind("FECHOAREA ", 0) == 0) in = l == "FECHOAREA " + area;
            if (in) out.push_back(l);
        }
        return out;
    }
    std::vector<std::string> links_of(const std::string& area) const {
        std::vector<std::string> out;
        for (const auto& l : block(area)) {
            // Returns the raw lines with their indent; trimming and upper case serve the
            // comparison only.
            if (upper_text(trim_text(l)).rfind("LINKS", 0) == 0) out.push_back(l);
        }
        return out;
    }

    const engine_test::Node& node() const { return node_; }
    engine_test::Node& node() { return node_; }
    // The lines of the configuration outside the blocks of `areas`.
    std::vector<std::string> lines_outside(const std::vector<std::string>& areas) const {
        std::vector<std::string> out;
        bool in = false;
        for (const auto& l : config_lines()) {
            // "FECHOAREA " is 10 characters long, so the rest is the area name. Lines before the
            // first block count as outside.
            if (l.rfind("FECHOAREA ", 0) == 0) in = std::find(areas.begin(), areas.end(), l.substr(10)) != areas.end();
            if (!in) out.push_back(l);
        }
        return out;
    }
    std::string operator/(const std::string& name) const { return node_ / name; }

private:
    engine_test::Node node_;
};

// The body lines of an answer between its header and footer: the rows
// " AREA<blanks> status" of areafix.tpl, trimmed of the padding.
inline std::vector<std::string> rows(const Msg& m) {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : m.text()) {
        // A ruler line switches the table on and the next one switches it off; the rulers
        // themselves are not rows.
        if (l.rfind("  -----", 0) == 0 || l.rfind(" -----", 0) == 0) {
            in = !in;
            continue;
        }
        if (!in) continue;
        std::string row = trim_text(l);
        // The first run of two or more blanks is the column padding and shrinks to one: "RU.A
        // forward disabled" becomes "RU.A forward disabled".
        const size_t gap = row.find("  ");
        if (gap != std::string::npos) row = row.substr(0, gap) + " " + trim_text(row.substr(gap));
        out.push_back(row);
    }
    return out;
}

}  // namespace tessera::areafix_test
