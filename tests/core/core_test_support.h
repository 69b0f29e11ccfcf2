// A configuration directory in /tmp for one test: files written into it, the
// log open on its tessera.log with every mark let through, and the console
// messages of core captured.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/core/core.h"
#include "tests/support/test_support.h"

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
    test::TempDir temp_{"/tmp", "core", false};

public:
    Node() : dir(temp_.path()) {
        config.config_dir = dir;
        log = test::open_test_log(dir);
        console_lines().clear();
        core::set_console(&capture_console);
    }
    ~Node() { core::set_console(nullptr); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    void write(const std::string& name, const std::string& text) const { test::write_file(dir + "/" + name, text); }

    // Writes tessera.cfg (a main address first unless told otherwise), then reads and parses it.
    void parse(const std::string& body, bool with_address = true) {
        write("tessera.cfg", (with_address ? "CORE_ADDRESS 2:5020/1\n" : "") + body);
        read_ok = core::read_config(lines, config);
        core::parse_config(lines, config, log);
    }

    // Log lines as mark + text, without the time stamp.
    std::vector<std::string> messages() const {
        return test::log_messages(dir + "/tessera.log");
    }
    bool logged(const std::string& message) const { return test::has_message(messages(), message); }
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
    std::string log_text() const { return test::read_file(dir + "/tessera.log"); }

    std::string dir;
    HostConfig config;
    FileLog log;
    ConfigLines lines;
    bool read_ok = false;
};

inline std::string text_of(const FidoAddress& a) { return address_to_text(a); }

}  // namespace tessera::core_test
