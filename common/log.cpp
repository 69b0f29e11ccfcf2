// The shared log. Every line (or batch of held lines) is appended with its own
// open and close, so the host and each plug-in (each with its own copy of
// this writer) take turns on the file without sharing a handle.
#include "common/log.h"

#include "common/files.h"
#include "common/text.h"
#include "platform/console.h"
#include "tessera/host_config.h"

namespace tessera {
namespace {

// Held lines are written early once they reach this size.
constexpr size_t held_limit = 64 * 1024;

bool append_text(const std::string& path, std::string_view text) {
    TextHandle handle;
    if (!open_text_quiet(handle, path, TextMode::append, true)) return false;
    const bool ok = write_text(handle, text);
    return close_text_quiet(handle) && ok;
}

bool append_lines(const std::string& path, std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return append_text(path, text);
}

void console_line(const std::string& text) {
    platform::console::write(text);
    platform::console::new_line();
}

}  // namespace

void log_write(HostConfig& config, std::string_view message) {
    if (!config.log_open) return;
    const bool everything = config.log_levels.find('~') != std::string::npos;
    if (!everything) {
        if (message.empty()) return;
        if (config.log_levels.find(message[0]) == std::string::npos) return;
    }
    std::string text = cut_text(message.empty() ? std::string_view(" ") : message);
    std::string line;
    line.reserve(text.size() + 20);
    line += text[0];
    line += ' ';
    line += timestamp_text(true);
    line += "  ";
    line.append(text, 1, std::string::npos);
    if (config.log_holding == 0) {
        append_lines(config.log_file, {line});  // a line that cannot be written is lost
        return;
    }
    config.log_held += line;
    config.log_held += "\r\n";
    if (config.log_held.size() >= held_limit) {
        append_text(config.log_file, config.log_held);
        config.log_held.clear();
    }
}

void log_hold(HostConfig& config) { config.log_holding = 1; }

void log_release(HostConfig& config) {
    config.log_holding = 0;
    if (config.log_held.empty()) return;
    if (config.log_open) append_text(config.log_file, config.log_held);
    config.log_held.clear();
}

void log_start(HostConfig& config, const std::string& path, const std::string& program_name) {
    if (!path.empty()) config.log_file = path;
    config.log_program = program_name.empty() ? "Unknown program" : program_name;
    if (config.log_open) return;
    const std::string stamp = timestamp_text(true);
    const std::string started = "+ " + stamp + " " + config.log_program + " started ...";
    if (append_lines(config.log_file, {"", started, "+ " + stamp + " Log started ..."})) {
        config.log_open = 1;
    } else {
        console_line(started);
        console_line("! " + stamp + " Log start failed ...");
    }
}

void log_stop(HostConfig& config) {
    log_release(config);
    if (config.log_open) {
        const std::string stamp = timestamp_text(true);
        if (!append_lines(config.log_file, {"  " + stamp + " ", "+ " + stamp + " Log stopped.",
                                            "+ " + stamp + " " + config.log_program + " stopped."})) {
            console_line("! " + stamp + " Log stop failed!");
        }
        config.log_open = 0;
    }
    config.log_file.clear();
    config.log_program.clear();
}

}  // namespace tessera
