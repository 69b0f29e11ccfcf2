// Reading the configuration lines: tessera.cfg, then every INCLUDE file
// appended at the end of the list as the walk reaches its INCLUDE line, and
// the two log settings the host needs before it opens the log.
#include <optional>
#include <set>

#include "common/paths.h"
#include "common/files.h"
#include "common/text.h"
#include "plugins/core/core.h"
#include "platform/fs.h"

namespace tessera::core {
namespace {

ConsoleService g_console = nullptr;

// Appends the kept lines of one file; false when it cannot be opened.
bool read_lines(const std::string& path, ConfigLines& lines) {
    TextHandle handle;
    if (!open_text_quiet(handle, path, TextMode::read, false)) return false;
    std::string line;
    while (read_line(handle, line)) {
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        lines.push_back({blank_controls(line), path});
    }
    close_text_quiet(handle);
    return true;
}

// No configuration comes near this size; a file that does is no configuration.
constexpr uint64_t max_config_bytes = 64ull << 20;

// Why `path` cannot be read as configuration text (a device or a pipe would
// block or never end); empty when it can, or when it is missing.
std::string unreadable_reason(const std::string& path) {
    const auto info = platform::stat_path(path);
    if (!info) return {};
    if (!info->regular) return "is not a regular file";
    if (info->size > max_config_bytes)
        return "is too large (" + std::to_string(info->size) + " bytes, at most " + std::to_string(max_config_bytes) +
               ")";
    return {};
}

std::string resolve(const std::string& config_dir, std::string_view name) {
    if (name.empty() || name[0] == '/' || config_dir.empty()) return std::string(name);
    return config_dir + "/" + std::string(name);
}

// The file an INCLUDE line names; none for any other line.
std::optional<std::string> included_file(const std::string& config_dir, const ConfigLine& line) {
    const auto words = config_words(line.text);
    if (words.empty() || upper_text(words[0].text) != "INCLUDE") return std::nullopt;
    return resolve(config_dir, words.size() > 1 ? words[1].text : std::string_view());
}

}  // namespace

void set_console(ConsoleService service) { g_console = service; }

void console_message(const std::string& text) {
    if (!g_console) return;
    const std::string shown = "\r\n" + text;
    const std::string empty;
    g_console(1, 0, 0, &shown, nullptr);
    g_console(2, 0, 0, &empty, nullptr);
}

std::vector<std::string> config_files(const Directives& directives, const std::string& config_dir) {
    std::vector<std::string> files{resolve(config_dir, "tessera.cfg")};
    std::set<std::string> seen(files.begin(), files.end());
    for (size_t i : directives.lines_of("INCLUDE")) {
        if (auto name = included_file(config_dir, directives.lines()[i]); name && seen.insert(*name).second) {
            files.push_back(*name);
        }
    }
    return files;
}

bool read_config(ConfigLines& lines, HostConfig& config) {
    lines.clear();
    const std::string main_name = resolve(config.config_dir, "tessera.cfg");
    if (const std::string reason = unreadable_reason(main_name); !reason.empty()) {
        console_message("!CORE.DLL: Main config file " + main_name + " " + reason);
        return false;
    }
    if (!read_lines(main_name, lines)) {
        console_message("!CORE.DLL: Error open main config file: " + main_name);
        return false;
    }

    // An include cycle would grow the list without end: each file is read once.
    std::set<std::string> read_files{main_name};
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto included = included_file(config.config_dir, lines[i]);
        if (!included) continue;
        const std::string name = *included;
        if (read_files.count(name)) {
            console_message("!CORE.DLL: Include file already read, skipped: " + name);
            continue;
        }
        if (const std::string reason = unreadable_reason(name); !reason.empty()) {
            // Half a configuration is no configuration: the run ends.
            console_message("!CORE.DLL: Include file " + name + " " + reason);
            lines.clear();
            return false;
        }
        if (!read_lines(name, lines)) {
            console_message("!CORE.DLL: Error open include file: " + name);
            continue;
        }
        read_files.insert(name);
    }

    const Directives directives(lines);
    if (directives.present("DIRECTORY_LOG")) {
        const std::string value = directives.value("DIRECTORY_LOG", 0, false);
        const std::string path = resolve(config.config_dir, value);
        if (!value.empty() && make_path(path)) {
            config.log_dir = strip_slash(path);
        } else {
            console_message("!CORE.DLL: Unable create log directory: " + value);
        }
    }
    if (directives.present("LOG_EVENT")) {
        std::string value = directives.value("LOG_EVENT");
        if (value.find_first_not_of("~!*+ID?") != std::string::npos) {
            console_message("!CORE.DLL: LOG_EVENT not correctly defined: " + value + ", log deleted!");
            value.clear();
        }
        config.log_levels = value.substr(0, 10);
    }
    return true;
}

// ---- Directives -----------------------------------------------------------

Directives::Directives(const ConfigLines& lines) : lines_(lines) {
    keywords_.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto words = config_words(lines[i].text);
        keywords_.push_back(words.empty() ? std::string() : upper_text(words[0].text));
        index_[keywords_.back()].push_back(i);
    }
}

const std::vector<size_t>& Directives::lines_of(std::string_view keyword) const {
    static const std::vector<size_t> none;
    auto it = index_.find(std::string(keyword));
    return it == index_.end() ? none : it->second;
}

std::vector<ConfigWord> Directives::values(size_t i) const {
    auto words = config_words(lines_[i].text);
    if (!words.empty()) words.erase(words.begin());
    return words;
}

std::string Directives::rest(size_t i) const {
    const auto words = config_words(lines_[i].text);
    if (words.empty()) return {};
    const std::string_view text = lines_[i].text;
    return trim_text(text.substr(words[0].position + words[0].text.size()));
}

std::string Directives::value(std::string_view keyword, size_t n, bool upper) const {
    const auto& found = lines_of(keyword);
    if (found.empty()) return {};
    const auto words = values(found.front());
    if (n >= words.size()) return {};
    return upper ? upper_text(words[n].text) : std::string(words[n].text);
}

std::vector<std::string> Directives::all_values(std::string_view keyword, bool upper) const {
    std::vector<std::string> result;
    for (size_t i : lines_of(keyword)) {
        const auto words = values(i);
        if (words.empty()) break;  // a line without a value ends the list
        for (const auto& w : words) result.push_back(upper ? upper_text(w.text) : std::string(w.text));
    }
    return result;
}

}  // namespace tessera::core
