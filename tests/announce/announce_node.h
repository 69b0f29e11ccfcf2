// A node for the announce tests: the engine tests' node with vellum.so, a
// template directory and the message bases read back as a reader sees them.
#pragma once
#include <string>
#include <vector>

#include "tests/areafix/robot_node.h"
#include "tests/engine/engine_test_util.h"
#include "tests/sqjam/format_reader.h"

namespace tessera::announce_test {

using engine_test::exists;
using engine_test::names_in;
using engine_test::read_file;
using engine_test::split_lines;
using engine_test::Tic;
using engine_test::write_file;
namespace fs = std::filesystem;

// One template line per kind of line a report has; no date, so the text is
// known in advance.
inline const std::string plain_template =
    "; a comment line of the template\n"
    "@Subject New uploads\n"
    "@FROMNAME  Files Robot \n"
    "@head New files\n"
    "@item @area@ @file@ @size@ @from@ @filedesc@\n"
    "@foot End of list\n";

class AnnounceNode {
public:
    AnnounceNode() {
        fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/vellum.so", node / "plugins/vellum.so");
        fs::create_directories(node / "template");
        fs::create_directories(node / "bases");
        write_file(node / "template/announce.tpl", plain_template);
    }

    // The node's configuration with `lines` (ANNOUNCE and friends) and the
    // fileechos LINUX.SOFT (group B) and OTHER.FILES (group C) beside
    // TEST.FILES (group A).
    void configure(const std::string& lines, engine_test::Node::Settings s = {}) {
        s.extra += "DIRECTORY_TEMPLATE template\n" + lines +
                   "\nFECHOAREA LINUX.SOFT\n DESC \"Software\"\n PATH fileecho/linux.soft\n GROUP B\n LINKS 2:5020/2\n"
                   "FECHOAREA OTHER.FILES\n PATH fileecho/other.files\n GROUP C\n LINKS 2:5020/2\n";
        node.configure(s);
    }

    // Writes a TIC straight into the announce directory, as a toss leaves it.
    void leave(const std::string& name, const Tic& tic) { write_file(node / ("announce/" + name), tic.text()); }

    std::vector<std::string> tics_left() const { return names_in(node / "announce"); }

    engine_test::Node node;
};

// A message as a reader sees it: header fields and the text lines without
// kludges.
struct Seen {
    std::string from, to, subject;
    std::vector<std::string> lines;
};

inline std::vector<std::string> text_lines(const std::string& body) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : body) {
        if (c == '\r') {
            if (line.empty() || line[0] != '\x01') lines.push_back(line);
            line.clear();
        } else if (c != '\n' && c != '\0') {
            line += c;
        }
    }
    if (!line.empty() && line[0] != '\x01') lines.push_back(line);
    return lines;
}

inline std::vector<Seen> seen_in_msg(const std::string& dir) {
    std::vector<Seen> seen;
    for (const auto& m : areafix_test::read_messages(dir)) seen.push_back({m.from, m.to, m.subject, m.text()});
    return seen;
}

inline std::vector<Seen> seen_in_squish(const std::string& base) {
    std::vector<Seen> seen;
    const auto view = sqjam_test::read_squish(base);
    for (uint32_t offset : view.chain) {
        const auto m = sqjam_test::squish_message(view.sqd, offset);
        seen.push_back({m.from, m.to, m.subject, text_lines(m.text)});
    }
    return seen;
}

inline std::vector<Seen> seen_in_jam(const std::string& base) {
    std::vector<Seen> seen;
    // No base yet (or not even its header): no message.
    std::error_code ec;
    if (fs::file_size(base + ".jhr", ec) < 1024 || ec) return seen;
    for (const auto& m : sqjam_test::read_jam(base).live())
        seen.push_back({m.field(2), m.field(3), m.field(6), text_lines(m.text)});
    return seen;
}

// Text lines of a message without its tear and origin lines, which the
// tests check apart, and the empty line the base puts before the tear line.
inline std::vector<std::string> body_of(const Seen& m) {
    std::vector<std::string> body;
    for (size_t i = 0; i < m.lines.size(); ++i) {
        const std::string& l = m.lines[i];
        if (l.rfind("---", 0) == 0 || l.rfind(" * Origin:", 0) == 0 || l.rfind("SEEN-BY:", 0) == 0) continue;
        if (l.empty() && i + 1 < m.lines.size() && m.lines[i + 1].rfind("---", 0) == 0) continue;
        body.push_back(l);
    }
    return body;
}

inline bool has_tear_and_origin(const Seen& m) {
    bool tear = false, origin = false;
    for (const auto& l : m.lines) {
        if (l.rfind("---", 0) == 0) tear = true;
        if (l.rfind(" * Origin:", 0) == 0 && l.find("(2:5020/1") != std::string::npos) origin = true;
    }
    return tear && origin;
}

}  // namespace tessera::announce_test
