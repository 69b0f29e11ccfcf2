// Pieces of the text, address and tokenizer tests: a real log file in a
// private temporary directory, and reproducible random text.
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
#include "tests/support/test_support.h"

namespace tessera::testing_support {

using test::random_bytes;

// A HostConfig and a log open on tessera.log in a fresh directory and lets
// every mark through.
class TempLog {
public:
    TempLog() {
        if (dir_.ok()) file = test::open_test_log(dir_.path());
    }

    bool ready() const { return dir_.ok(); }

    // Every logged line as mark followed by text ("!Syntax error: x").
    std::vector<std::string> messages() const { return test::log_messages(file); }

    HostConfig config;
    FileLog file;

private:
    test::TempDir dir_{"/tmp", "text", false};
};

// Random text over a small alphabet, so that address and flag syntax occurs often.
inline std::string random_syntax(std::mt19937& engine, size_t length) {
    return test::random_text(engine, length, "0123456789:/.@-+&*LOPAVNCT ;\t\x01xX");
}

}  // namespace tessera::testing_support
