// Archive identification and template runs (see archiver.h).
#include "host/archive/archiver.h"

#include "common/log.h"
#include "common/text.h"
#include "host/console_helpers.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace tessera {
namespace {

// Reads `size` bytes at `offset`; false when the file is shorter.
bool read_at(platform::File& file, uint64_t offset, std::string& bytes, size_t size) {
    // The buffer gets its full size before reading, so the loop can write straight into it. After
    // a false return it may hold a partial result padded with zero bytes, so callers must look at
    // the return value first.
    bytes.assign(size, '\0');
    if (!file.seek(offset)) return false;
    size_t filled = 0;
    while (filled < size) {
        // One read may deliver fewer bytes than asked for, so the loop continues behind what is
        // already there. End of file (0) and an error (negative) both count as failure.
        const int64_t got = file.read(bytes.data() + filled, size - filled);
        if (got <= 0) return false;
        filled += static_cast<size_t>(got);
    }
    return true;
}

// Every byte up to 32 separates words, so tabs and control characters do too; the unsigned cast
// keeps bytes above 127 inside words. The views point into `text`, which must outlive them.
std::vector<std::string_view> blank_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
        const size_t start = i;
        while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// A null result means "no such macro", while a known macro with an empty value gives a valid
// pointer. expand_word relies on the difference: the first stays as text, the second expands to
// nothing.
const std::string* macro_value(std::string_view token, const TemplateValues& values) {
    const std::string name = upper_text(token);
    if (name == "ARCHIVE" || name == "A") return &values.archive;
    if (name == "FILE" || name == "F") return &values.file;
    if (name == "TEMP" || name == "T") return &values.temp;
    return nullptr;
}

// Expands from left to right and never scans an inserted value again, so a file name that itself
// contains "@A@" is passed on unchanged.
std::string expand_word(std::string_view word, const TemplateValues& values) {
    std::string out;
    size_t i = 0;
    while (i < word.size()) {
        if (word[i] != '@') {
            out += word[i++];
            continue;
        }
        const size_t close = word.find('@', i + 1);
        if (close == std::string_view::npos) {
            out += word.substr(i);
            break;
        }
        const std::string* value = macro_value(word.substr(i + 1, close - i - 1), values);
        if (value == nullptr) {
            // Not a macro: the "@" and its text stay; the closing "@" may open the next one.
            out += word.substr(i, close - i);
            // With "x@y@A@" the text "y" is no macro, so "x@y" is copied and scanning resumes at
            // the second "@", which then opens "@A@".
            i = close;
            continue;
        }
        // The test on `out` limits this to the start of the word: "@F@" with "-a.txt" becomes
        // "./-a.txt", but "-o@F@" becomes "-o-a.txt".
        if (out.empty() && !value->empty() && value->front() == '-') out += "./";
        out += *value;
        i = close + 1;
    }
    return out;
}

std::string seconds_text(std::chrono::milliseconds limit) {
    // Rounds up, so a limit of 1500 ms is logged as 2 seconds and 1 ms as 1, not 0.
    return int_to_text(static_cast<int64_t>((limit.count() + 999) / 1000));
}

}  // namespace

// `info.name` holds the error text for the stage reached so far and is replaced once an archiver
// matches, so each early exit returns a fitting name with empty templates.
ArchiverInfo identify_archive(const std::vector<ArchiverRecord>& archivers, const std::string& path) {
    ArchiverInfo info;
    info.name = archive_list_empty;
    if (archivers.empty()) return info;
    info.name = archive_not_found;
    const auto stat = platform::stat_path(path);
    if (!stat || stat->directory) return info;
    const uint64_t size = stat->size;

    info.name = archive_unknown;
    platform::File file;
    std::string bytes;
    for (const ArchiverRecord& archiver : archivers) {
        if (archiver.name.empty() || archiver.signature.empty() || archiver.offset < 0) continue;
        const uint64_t offset = static_cast<uint64_t>(archiver.offset);
        // At least one byte must follow the signature: 4 bytes at offset 0 need a file of 5 bytes
        // or more.
        if (offset >= size || offset + archiver.signature.size() >= size) continue;
        // Opened for the first candidate that fits the file's size and then reused. If opening
        // fails, no later archiver could be checked either, so the search ends with
        // archive_unknown.
        if (!file.is_open() && !file.open(path, platform::File::Mode::read, false)) break;
        if (!read_at(file, offset, bytes, archiver.signature.size()) || bytes != archiver.signature) continue;
        info.name = archiver.name;
        info.signature = archiver.signature;
        info.offset = archiver.offset;
        info.add = archiver.add;
        info.comment = archiver.comment_add;
        info.extract = archiver.extract;
        info.time_limit = archiver.time_limit;
        break;
    }
    return info;
}

ArchiverCommand expand_template(std::string_view command, const TemplateValues& values) {
    ArchiverCommand result;
    const auto words = blank_words(command);
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        // The test looks at the template's own word before expansion, so a macro value that begins
        // with "<" remains an argument.
        if (word.front() == '<') {
            word.remove_prefix(1);
            // Accepts both "<@F@" and "< @F@"; in the second form the next word is consumed here
            // and does not reach argv. If several words begin with "<", the last one wins.
            if (word.empty() && i + 1 < words.size()) word = words[++i];
            result.input = expand_word(word, values);
            continue;
        }
        result.argv.push_back(expand_word(word, values));
    }
    return result;
}

std::string command_text(const ArchiverCommand& command) {
    std::string text;
    for (const auto& word : command.argv) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    if (!command.input.empty()) text += " <" + command.input;
    return text;
}

bool run_archiver(Log& log, std::string_view command, const TemplateValues& values, const std::string& directory,
                  std::chrono::milliseconds time_limit, char failure_mark) {
    const ArchiverCommand expanded = expand_template(command, values);
    log.write("DCall: " + command_text(expanded));
    if (expanded.argv.empty()) return false;
    const std::string& program = expanded.argv.front();

    platform::console::set_title(std::string(program_title) + " - " + program);
    const platform::ProgramEnd end =
        platform::run_program(expanded.argv, {.input = expanded.input, .directory = directory, .time_limit = time_limit});
    // Restored before the switch because most of its cases return directly.
    platform::console::set_title(program_title);

    switch (end.how) {
        case platform::ProgramEnd::How::exited:
            if (end.status == 0) return true;
            log.write(std::string(1, failure_mark) + "Archiver " + program + " ended with code " +
                      int_to_text(end.status));
            return false;
        case platform::ProgramEnd::How::signalled:
            log.write("!Archiver " + program + " ended by signal " + int_to_text(end.status));
            return false;
        case platform::ProgramEnd::How::timed_out:
            log.write("!Archiver " + program + " killed after its time limit of " + seconds_text(time_limit) +
                      " second(s)");
            return false;
        case platform::ProgramEnd::How::not_started:
            // Leaves the switch for the shared message below, the one outcome reported with the
            // system's error number.
            break;
    }
    log.write("!Unable run " + program + " (" + int_to_text(platform::last_error()) + ")");
    return false;
}

}  // namespace tessera
