// Archiver definitions of compress.cfg.
//
// The file is a list of blocks. "ARCHIVER name" opens a block; the line right
// after it must be "IDENT offset,signature" (hexadecimal offset, then the
// signature as hexadecimal pairs), otherwise that line is passed over and the
// archiver has no signature. The block's "ADD", "COMMENT_ADD" and "EXTRACT"
// lines hold command templates (the first of each kind counts); "TIME_LIMIT"
// gives the seconds one run may take. A block whose IDENT line is wrong is
// looked for again further down under the same name. An archiver whose
// program is not installed is left out, so the toss never tries to run it.
#include <optional>

#include "common/config_records.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "plugins/core/core.h"

namespace tessera::core {
namespace {

constexpr size_t max_signature = 255;
constexpr uint32_t max_time_limit = 86400;

struct Line {
    std::string keyword;  // first word, upper-cased
    std::string second;   // second word as written
    std::string rest;     // the text after the first word, trimmed
};

std::vector<Line> split_lines(const std::vector<std::string>& texts) {
    std::vector<Line> lines;
    lines.reserve(texts.size());
    for (const auto& text : texts) {
        Line line;
        const auto words = config_words(text);
        if (!words.empty()) {
            line.keyword = upper_text(words[0].text);
            if (words.size() > 1) line.second = std::string(words[1].text);
            line.rest = trim_text(std::string_view(text).substr(words[0].position + words[0].text.size()));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Position of a bad character as the log shows it: counted from 1 in the text
// with a "$" put in front, so the first character of the text is 2.
std::string error_position(size_t index) { return int_to_text(static_cast<int64_t>(index + 2)); }

// The offset of an IDENT value; logs and gives none when it is no
// hexadecimal number that fits.
std::optional<int32_t> ident_offset(std::string_view text, Parser& p) {
    int64_t value = 0;
    // An empty offset misses its first digit.
    size_t bad = text.empty() ? 0 : std::string_view::npos;
    for (size_t i = 0; i < text.size() && bad == std::string_view::npos; ++i) {
        const int digit = hex_digit(text[i]);
        value = value * 16 + digit;
        if (digit < 0 || value > INT32_MAX) bad = i;
    }
    if (bad != std::string_view::npos) {
        p.log("!Unable detect offset in IDENT variable! Error: " + error_position(bad));
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// The signature bytes of an IDENT value; logs and gives none for an odd
// count of digits. A pair that is no number logs and gives the byte 0.
std::optional<std::string> ident_signature(std::string_view text, Parser& p) {
    if (text.size() % 2 != 0) {
        p.log("!IDENT must be parity: 0 -> 00, 1 -> 01 and etc ...");
        return std::nullopt;
    }
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size() && bytes.size() < max_signature; i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            p.log("!Unable get IDENT main code! Error: " + error_position(high < 0 ? 0 : 1));
            bytes.push_back('\0');
            continue;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// The templates of the block that starts at `from`, up to the next ARCHIVER line.
void read_block(const std::vector<Line>& lines, size_t from, ArchiverRecord& record, Parser& p) {
    bool have_limit = false;
    for (size_t i = from; i < lines.size() && lines[i].keyword != "ARCHIVER"; ++i) {
        const Line& line = lines[i];
        std::string* field = nullptr;
        if (line.keyword == "ADD") field = &record.add;
        else if (line.keyword == "COMMENT_ADD") field = &record.comment_add;
        else if (line.keyword == "EXTRACT") field = &record.extract;
        if (field != nullptr) {
            if (field->empty()) *field = line.rest;
            continue;
        }
        if (line.keyword == "TIME_LIMIT" && !have_limit) {
            have_limit = true;
            int64_t seconds = 0;
            bool ok = !line.second.empty() && line.second.size() <= 6;
            for (char c : line.second) {
                ok = ok && c >= '0' && c <= '9';
                if (ok) seconds = seconds * 10 + (c - '0');
            }
            if (ok && seconds >= 1 && seconds <= max_time_limit) {
                record.time_limit = static_cast<uint32_t>(seconds);
            } else {
                p.log("!CORE.DLL: TIME_LIMIT of archiver " + record.name + " not correctly defined, default loaded [" +
                      int_to_text(record.time_limit) + "] ...");
            }
        }
    }
}

// The first block named `name` whose IDENT line reads cleanly; a name with an
// empty signature and no templates when there is none.
ArchiverRecord read_archiver(const std::vector<Line>& lines, const std::string& name, Parser& p) {
    ArchiverRecord record;
    record.name = name;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].keyword != "ARCHIVER" || upper_text(lines[i].second) != name) continue;
        const size_t next = i + 1;
        if (next >= lines.size()) return record;
        if (lines[next].keyword != "IDENT") {
            // The line after the name is not an IDENT line: it is passed over.
            read_block(lines, next + 1, record, p);
            return record;
        }
        const std::string& value = lines[next].second;
        if (value.size() < 3) continue;
        const size_t comma = value.find(',');
        const auto offset = ident_offset(std::string_view(value).substr(0, comma), p);
        if (!offset) continue;
        const auto signature =
            ident_signature(comma == std::string::npos ? std::string_view() : std::string_view(value).substr(comma + 1), p);
        if (!signature) continue;
        record.offset = *offset;
        record.signature = *signature;
        read_block(lines, next + 1, record, p);
        return record;
    }
    return record;
}

// The program a template runs: its first word.
std::string program_of(const std::string& command) {
    const auto words = config_words(command);
    return words.empty() ? std::string() : std::string(words[0].text);
}

}  // namespace

size_t read_archivers(Parser& p) {
    const std::string path = p.path_of("compress.cfg");
    TextHandle handle;
    if (!open_text_quiet(handle, path, TextMode::read, false)) {
        // The checked open keeps no error code: ask the file system for it.
        platform::File probe;
        const int error = probe.open(path, platform::File::Mode::read, false) ? 0 : platform::last_error();
        p.log("!CORE.DLL: Unable open " + path + " (" + int_to_text(error) + ")");
        return 0;
    }
    std::vector<std::string> texts;
    for (std::string text; read_line(handle, text);) texts.push_back(std::move(text));
    close_text_quiet(handle);

    const std::vector<Line> lines = split_lines(texts);
    size_t count = 0;
    for (const Line& line : lines) {
        if (line.keyword != "ARCHIVER" || line.second.empty()) continue;
        ArchiverRecord record = read_archiver(lines, upper_text(line.second), p);
        bool found = true;
        for (const std::string* command : {&record.add, &record.comment_add, &record.extract}) {
            if (command->empty()) continue;
            const std::string program = program_of(*command);
            if (!platform::program_exists(program)) {
                p.log("!CORE.DLL: Unable find program " + program + " of archiver " + record.name +
                      ", archiver skipped");
                found = false;
                break;
            }
        }
        if (!found) continue;
        p.config.archivers.push_back(std::move(record));
        ++count;
    }
    return count;
}

}  // namespace tessera::core
