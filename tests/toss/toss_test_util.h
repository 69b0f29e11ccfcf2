// Shared helpers of the toss tests: a private temporary directory, small file
// helpers, and a configuration whose log can be read back.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tessera/host_config.h"

namespace tessera::test {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/tessera-toss-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

// Splits at LF, dropping one CR before it.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A configuration with every log line written to <dir>/tessera.log.
inline void open_test_log(HostConfig& config, const std::string& dir) {
    config.log_file = dir + "/tessera.log";
    config.log_levels = "~";
    config.log_open = 1;
}

// The log messages (mark followed by text), time stamps removed.
inline std::vector<std::string> log_messages(const HostConfig& config) {
    std::vector<std::string> messages;
    for (const auto& line : split_lines(read_file(config.log_file))) {
        // "<mark> dd Mmm hh:mm:ss  <text>"
        if (line.size() < 19) continue;
        messages.push_back(line.substr(0, 1) + line.substr(19));
    }
    return messages;
}

inline bool log_has(const HostConfig& config, const std::string& message) {
    for (const auto& m : log_messages(config)) {
        if (m == message) return true;
    }
    return false;
}

inline AddressItem item(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
    AddressItem a;
    a.zone = zone;
    a.net = net;
    a.node = node;
    a.point = point;
    a.valid = 1;
    return a;
}

}  // namespace tessera::test
