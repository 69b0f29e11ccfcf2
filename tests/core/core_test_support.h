// A configuration directory in /tmp for one test: files written into it, the
// log open on its tessera.log with every mark let through, and the console
// messages of core captured.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/core/core.h"

namespace tessera::core_test {

inline std::vector<std::string>& console_lines() {
    static std::vector<std::string> lines;
    return lines;
}

inline int32_t capture_console(int32_t command, int32_t, int32_t, const std::string* text, void*) {
    if (command == 1 && text) console_lines().push_back(*text);
    return 0;
}

class Node {
public:
    Node() {
        char tmpl[] = "/tmp/tessera-core-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) dir = tmpl;
        config.config_dir = dir;
        config.log_file = dir + "/tessera.log";
        config.log_levels = "~";
        config.log_open = 1;
        console_lines().clear();
        core::set_console(&capture_console);
    }
    ~Node() {
        core::set_console(nullptr);
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    void write(const std::string& name, const std::string& text) const {
        const std::filesystem::path path = dir + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Writes tessera.cfg (a main address first unless told otherwise), then reads and parses it.
    void parse(const std::string& body, bool with_address = true) {
        write("tessera.cfg", (with_address ? "CORE_ADDRESS 2:5020/1\n" : "") + body);
        read_ok = core::read_config(lines, config);
        core::parse_config(lines, config);
    }

    // Log lines as mark + text, without the time stamp.
    std::vector<std::string> messages() const {
        std::ifstream in(config.log_file.empty() ? dir + "/tessera.log" : config.log_file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::vector<std::string> out;
        std::string line;
        std::istringstream split(all.str());
        while (std::getline(split, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Mark, blank, "dd Mmm hh:mm:ss", two blanks, text.
            if (line.size() < 19) continue;
            out.push_back(line.substr(0, 1) + line.substr(19));
        }
        return out;
    }
    bool logged(const std::string& message) const {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    size_t count_logged(const std::string& message) const {
        const auto all = messages();
        return static_cast<size_t>(std::count(all.begin(), all.end(), message));
    }
    // The message logged right after `message`; empty when none.
    std::string after(const std::string& message) const {
        const auto all = messages();
        auto it = std::find(all.begin(), all.end(), message);
        return (it == all.end() || it + 1 == all.end()) ? std::string() : *(it + 1);
    }
    std::string log_text() const {
        std::ifstream in(dir + "/tessera.log", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string dir;
    HostConfig config;
    ConfigLines lines;
    bool read_ok = false;
};

inline std::string text_of(const FidoAddress& a) { return address_to_text(a); }

}  // namespace tessera::core_test
