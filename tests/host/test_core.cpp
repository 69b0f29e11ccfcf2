// A small stand-in for core.so, so that the host's start-up can be tested on
// its own: it reads "KEYWORD value" lines of tessera.cfg for the handful of
// directives the host acts on. Variants (see CMakeLists.txt) lack exports or
// declare a foreign interface range.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/address.h"
#include "common/log.h"
#include "common/text.h"
#include "plugins/support/plugin_services.h"
#include "tessera/plugin.h"

using namespace tessera;

namespace {

// Null until vinit has been called; parseconfig tests it before each use.
ConsoleService console = nullptr;

// Splits at the first blank after trimming: "LOG_EVENT ~" gives "LOG_EVENT" and the rest "~".
// Without a blank, find yields npos, so the whole text is the word and `rest` is empty.
std::string first_word(const std::string& text, std::string& rest) {
    const std::string trimmed = trim_text(text);
    const size_t blank = trimmed.find(' ');
    rest = blank == std::string::npos ? std::string() : trim_text(trimmed.substr(blank));
    return trimmed.substr(0, blank);
}

// The value of the first line with `keyword`; false when there is none.
bool value_of(const ConfigLines& lines, const char* keyword, std::string& value) {
    // The first match wins and later lines with the same keyword are ignored. The word is
    // upper-cased before comparing, so `keyword` must be given in upper case. `value` stays
    // untouched when nothing matches.
    for (const auto& line : lines) {
        std::string rest;
        if (upper_text(first_word(line.text, rest)) == keyword) {
            value = rest;
            return true;
        }
    }
    return false;
}

std::string directory(const HostConfig& config, const std::string& value) {
    // A relative path is taken from the configuration directory, not from the current one. An
    // empty value stays empty, so it still reads as "not set".
    return value.empty() || value.front() == '/' ? value : config.config_dir + "/" + value;
}

// Only parseconfig calls this, so the variant built without it would otherwise warn about an
// unused function.
[[maybe_unused]] uint32_t limit(const ConfigLines& lines, const char* keyword) {
    std::string value;
    if (!value_of(lines, keyword, value)) return 0;
    char* end = nullptr;
    const unsigned long number = std::strtoul(value.c_str(), &end, 10);
    // Text that is no plain number, such as "12x", or an empty value becomes the largest limit;
    // only a missing line gives 0.
    return value.empty() || *end ? 0xFFFFFFFFu : static_cast<uint32_t>(number);
}

}  // namespace

TESSERA_EXPORT void id(PluginRecord* record) {
    record->name = "Test core 1.00";
    record->lowest_level = CORE_LOWEST;
    record->highest_level = 0xB5FF;
}

TESSERA_EXPORT void vinit(ConsoleService service) { console = service; }

// Runs before parseconfig and sets the log directory and levels, which must be known before the
// first log line is written. A missing file simply gives no lines and still returns true.
TESSERA_EXPORT bool readconfig(ConfigLines& lines, HostConfig& config) {
    lines.clear();
    std::ifstream in(config.config_dir + "/tessera.cfg");
    for (std::string text; std::getline(in, text);) {
        // The "\r" goes first, so that an empty line with a DOS line end is skipped by the next
        // test.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        lines.push_back({text, config.config_dir + "/tessera.cfg"});
    }
    std::string value;
    if (value_of(lines, "DIRECTORY_LOG", value)) {
        config.log_dir = directory(config, value);
        std::error_code ignored;
        // The error code overload does not throw, so no exception leaves this function when the
        // directory cannot be created.
        std::filesystem::create_directories(config.log_dir, ignored);
    }
    if (value_of(lines, "LOG_EVENT", value)) config.log_levels = value;
    return true;
}

#ifndef CORE_WITHOUT_PARSE
TESSERA_EXPORT void parseconfig(ConfigLines& lines, HostConfig& config) {
    plugin::log().write("+CORE.DLL starting.");
    plugin::log().write("DUse System Path: " + config.config_dir);
    std::string value;
    if (value_of(lines, "CORE_ADDRESS", value)) {
        // An address that cannot be parsed is not added, so it ends in the same exit as a missing
        // one.
        if (auto address = parse_address(upper_text(value))) config.addresses.push_back(to_item(*address));
    }
    if (config.addresses.empty()) {
        const std::string message = "!CORE.DLL: Unable get main address! Program stoped!";
        plugin::log().write(message);
        if (console) {
            console(1, 0, 0, &message, nullptr);
            console(2, 0, 0, nullptr, nullptr);
        }
        // Ends the whole host process from inside the core: the host gets no control back for its
        // normal shutdown.
        std::exit(250);
    }
    if (value_of(lines, "DIRECTORY_PLUGINS", value)) config.plugins_dir = directory(config, value);
    if (value_of(lines, "DIRECTORY_OUTBOUND", value)) config.outbound_dir = directory(config, value);
    // Depends on the line above: without an outbound directory the mode stays unset. Lower case
    // makes "TST" and "tst" the same mode.
    if (value_of(lines, "CORE_MAILER", value) && !config.outbound_dir.empty()) config.mailer = lower_text(value);
    config.limit_work = limit(lines, "LIMIT_WORK");
    config.limit_outbound = limit(lines, "LIMIT_OUTBOUND");
    plugin::log().write("+CORE.DLL stopped.");
}
#endif

TESSERA_EXPORT void disposeconfig(HostConfig& config) {
    plugin::log().write("+CORE.DLL started.");
    config.addresses.clear();
    plugin::log().write("+CORE.DLL stopped.");
}
