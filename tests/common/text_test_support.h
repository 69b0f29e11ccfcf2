// Shared pieces of the text, address and tokenizer tests: a real log file in
// a private temporary directory, and reproducible random byte strings.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessera/host_config.h"

namespace tessera::testing_support {

// A HostConfig whose log is open on tessera.log in a fresh directory and lets
// every mark through.
class TempLog {
public:
    TempLog() {
        char tmpl[] = "/tmp/tessera-text-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
        config.log_file = dir_ + "/tessera.log";
        config.log_levels = "~";
        config.log_open = 1;
    }
    ~TempLog() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    TempLog(const TempLog&) = delete;
    TempLog& operator=(const TempLog&) = delete;

    bool ready() const { return !dir_.empty(); }

    // The text of every line after the mark, blank, time stamp and two blanks,
    // with the mark put back in front ("!Syntax error: x").
    std::vector<std::string> messages() const {
        std::ifstream in(config.log_file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::vector<std::string> out;
        std::string line;
        std::istringstream lines(all.str());
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t text_at = line.find("  ");
            if (line.empty() || text_at == std::string::npos) continue;
            out.push_back(line.substr(0, 1) + line.substr(text_at + 2));
        }
        return out;
    }

    HostConfig config;

private:
    std::string dir_;
};

// Random bytes of the given length, every value 0..255 possible.
inline std::string random_bytes(std::mt19937& engine, size_t length) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(byte(engine));
    return text;
}

// Random text over a small alphabet, so that address and flag syntax occurs often.
inline std::string random_syntax(std::mt19937& engine, size_t length) {
    static const std::string alphabet = "0123456789:/.@-+&*LOPAVNCT ;\t\x01xX";
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string text(length, '\0');
    for (char& c : text) c = alphabet[pick(engine)];
    return text;
}

}  // namespace tessera::testing_support
