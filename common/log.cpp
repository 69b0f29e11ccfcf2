// The log file. Every line (or batch of held lines) is appended with its own
// open and close, so that a line is in the file as soon as it is written and
// another program may rotate the file between two lines.
#include "common/log.h"

#include "common/files.h"
#include "common/text.h"
#include "platform/console.h"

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

// Control characters (a CR, an escape sequence) come from hostile text such
// as a TIC: shown as "\xNN", they can neither start a forged line nor drive
// the terminal of whoever reads the log.
std::string visible_text(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte != 127) {
            shown += c;
            continue;
        }
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 15];
    }
    return shown;
}

}  // namespace

FileLog::FileLog(std::string path, std::string levels)
    : open_(true), file_(std::move(path)), levels_(std::move(levels)) {}

FileLog::~FileLog() { release(); }

void FileLog::write(std::string_view message) {
    if (!open_) return;
    const bool everything = levels_.find('~') != std::string::npos;
    if (!everything) {
        if (message.empty()) return;
        if (levels_.find(message[0]) == std::string::npos) return;
    }
    std::string text = cut_text(visible_text(message.empty() ? std::string_view(" ") : message));
    std::string line;
    line.reserve(text.size() + 20);
    line += text[0];
    line += ' ';
    line += timestamp_text(true);
    line += "  ";
    line.append(text, 1, std::string::npos);
    if (!holding_) {
        append_lines(file_, {line});  // a line that cannot be written is lost
        return;
    }
    held_ += line;
    held_ += "\r\n";
    if (held_.size() >= held_limit) {
        append_text(file_, held_);
        held_.clear();
    }
}

void FileLog::release() {
    holding_ = false;
    if (held_.empty()) return;
    if (open_) append_text(file_, held_);
    held_.clear();
}

void FileLog::start(const std::string& path, const std::string& program_name) {
    if (!path.empty()) file_ = path;
    program_ = program_name.empty() ? "Unknown program" : program_name;
    if (open_) return;
    const std::string stamp = timestamp_text(true);
    const std::string started = "+ " + stamp + " " + program_ + " started ...";
    if (append_lines(file_, {"", started, "+ " + stamp + " Log started ..."})) {
        open_ = true;
    } else {
        console_line(started);
        console_line("! " + stamp + " Log start failed ...");
    }
}

void FileLog::stop() {
    release();
    if (open_) {
        const std::string stamp = timestamp_text(true);
        if (!append_lines(file_, {"  " + stamp + " ", "+ " + stamp + " Log stopped.",
                                  "+ " + stamp + " " + program_ + " stopped."})) {
            console_line("! " + stamp + " Log stop failed!");
        }
        open_ = false;
    }
    file_.clear();
    program_.clear();
}

}  // namespace tessera
