// A node directory for the file-find robot's tests: fileechos with their
// FILES.BBS and files, DLL_FERRET rules, requests posted into scan areas of
// any storage kind, runs of the built program, and the answers read back
// with readers of the formats that do not share the plug-in's code.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "tests/areafix/robot_node.h"
#include "tests/engine/engine_test_util.h"
#include "tests/sqjam/format_reader.h"

namespace tessera::ferret_test {

namespace fs = std::filesystem;
using engine_test::read_file;
using engine_test::write_file;

// A template whose item lines are easy to compare: " ITEM AREA FILE SIZE".
inline const std::string test_template =
    "@head Files found:\n"
    "@item ITEM @area@ @file@ @size@\n"
    "@foot END @akatouse@\n";

// One message read back from a base.
struct Answer {
    std::string from, to, subject;
    std::vector<std::string> lines;  // the text without kludge lines

    std::vector<std::string> items() const {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            if (l.rfind(" ITEM ", 0) == 0) out.push_back(l.substr(6));
        }
        return out;
    }
};

inline std::vector<std::string> text_without_kludges(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    auto flush = [&] {
        if (line.empty() || line[0] != '\x01') lines.push_back(line);
        line.clear();
    };
    for (char c : text) {
        if (c == '\r') {
            flush();
        } else if (c != '\n') {
            line += c;
        }
    }
    if (!line.empty()) flush();
    return lines;
}

// The live messages of a base: `type` is the storage letter (F, S, J), `path`
// the directory or the base path without extension.
inline std::vector<Answer> read_base(char storage, const std::string& path) {
    std::vector<Answer> out;
    if (storage == 'F') {
        if (!fs::exists(path)) return out;
        for (const auto& m : areafix_test::read_messages(path)) {
            if (m.from.empty() && m.subject.empty()) continue;  // a tosser's high-water mark
            Answer a{m.from, m.to, m.subject, {}};
            for (const auto& l : m.lines) {
                if (l.empty() || l[0] != '\x01') a.lines.push_back(l);
            }
            out.push_back(a);
        }
    } else if (storage == 'S') {
        if (!fs::exists(path + ".sqd")) return out;
        const auto view = sqjam_test::read_squish(path);
        for (uint32_t offset : view.chain) {
            const auto m = sqjam_test::squish_message(view.sqd, offset);
            out.push_back({m.from, m.to, m.subject, text_without_kludges(m.text.substr(0, m.text.find('\0')))});
        }
    } else if (storage == 'J') {
        if (!fs::exists(path + ".jhr")) return out;
        for (const auto& m : sqjam_test::read_jam(path).live()) {
            out.push_back({m.field(2), m.field(3), m.field(6), text_without_kludges(m.text)});
        }
    }
    return out;
}

// A fileecho: its FILES.BBS text and the files that lie beside it.
struct FileEcho {
    std::string name;
    std::string description;
    std::string files_bbs;                      // as it stands on disk
    std::map<std::string, std::string> files;   // name on disk -> content
};

class FerretNode {
public:
    FerretNode() {
        for (const char* sub : {"template", "msgbase"}) fs::create_directories(node_ / sub);
        for (const char* plugin : {"vellum.so", "ferret.so"})
            fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/" + plugin, node_ / ("plugins/" + std::string(plugin)));
        write_file(node_ / "template/test.tpl", test_template);
    }

    void add(const FileEcho& echo) {
        const std::string dir = node_ / ("fileecho/" + lower_text(echo.name));
        fs::create_directories(dir);
        write_file(dir + "/files.bbs", echo.files_bbs);
        for (const auto& [name, content] : echo.files) write_file(dir + "/" + name, content);
        echoes_ += "FECHOAREA " + echo.name + "\n DESC \"" + echo.description + "\"\n PATH fileecho/" +
                   lower_text(echo.name) + "\n GROUP A\n LINKS 2:5020/2\n\n";
    }

    // Writes tessera.cfg with the rules (DLL_FERRET lines) and `extra`.
    void configure(const std::string& rules, const std::string& extra = "FILESBBS files.bbs\n") {
        write_file(node_ / "tessera.cfg",
                   "CORE_ADDRESS 2:5020/1\nCORE_ADDRESS 1:100/1\nCORE_ZONE 2\nCORE_MAILER bso\n"
                   "DIRECTORY_LOG log\nLOG_EVENT ~\nDIRECTORY_PLUGINS " + node_.dir() + "/plugins\n"
                   "DIRECTORY_INBOUND inbound\nDIRECTORY_NETMAIL temp\nDIRECTORY_OUTBOUND outbound\n"
                   "DIRECTORY_BAD_FILES bad\nDIRECTORY_DUPE_FILES dupes\nDIRECTORY_ANNOUNCE announce\n"
                   "DIRECTORY_FILEECHO fileecho\nDIRECTORY_TEMP temp\nDIRECTORY_QUEUE queue\n"
                   "DIRECTORY_TEMPLATE template\n" + extra +
                   "NODE 2:5020/2 UPLINKPW %A +L100 &H \"Ivan Uplink\"\n" + rules + "\n" + echoes_);
    }

    // Posts a message into a base of the node through vellum.so.
    void post(const std::string& type, const std::string& path, const std::string& from_name,
              const std::string& subject, const std::string& to_name = "ALLFIX") {
        MessageRecord r;
        r.message_base_path = node_ / path;
        r.type_of_base = type;
        r.from_name = from_name;
        r.from_address = "2:5020/77";
        r.to_name = to_name;
        r.subject = subject;
        r.lines = MessageLines{"Please find these files."};
        r.add_tearline = 1;
        ASSERT_EQ(vellum_.postmessage(&r, nullptr), 0) << path;
    }

    engine_test::RunResult run(const std::vector<std::string>& words = {"FERRET"}) const { return node_.run(words); }

    std::vector<Answer> messages(char storage, const std::string& path) const {
        return read_base(storage, node_ / path);
    }

    // The answers in a base whose subject is `subject`.
    std::vector<Answer> answers_to(char storage, const std::string& path, const std::string& subject) const {
        std::vector<Answer> out;
        for (const auto& a : messages(storage, path)) {
            if (a.subject == subject && a.from == "Tessera") out.push_back(a);
        }
        return out;
    }

    const engine_test::Node& node() const { return node_; }
    std::string operator/(const std::string& name) const { return node_ / name; }

private:
    engine_test::Node node_;
    vellum_test::Vellum vellum_;
    std::string echoes_;
};

// The items of all answers, in order.
inline std::vector<std::string> all_items(const std::vector<Answer>& answers) {
    std::vector<std::string> out;
    for (const auto& a : answers) {
        for (const auto& i : a.items()) out.push_back(i);
    }
    return out;
}

}  // namespace tessera::ferret_test
