// Shared by the macro tests: a fixed moment and time zone, so that the date
// variables and the rendered reports are the same on every machine.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "macro/macro_engine.h"

namespace tessera::test {

// Saturday, 1 January 2000, 07:05:03 UTC.
constexpr int64_t fixed_moment = 946710303;

inline void use_utc() {
    static const bool done = [] {
        setenv("TZ", "UTC", 1);
        tzset();
        return true;
    }();
    (void)done;
}

inline MacroEngine fixed_engine() {
    use_utc();
    return MacroEngine(fixed_moment);
}

// Expands every line; returns the lines that produced output.
inline std::vector<std::string> expand_all(MacroEngine& engine, const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::string result = engine.expand_line(line);
        if (!engine.suppressed()) out.push_back(result);
    }
    return out;
}

}  // namespace tessera::test
