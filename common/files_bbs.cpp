/*
 * Splits description-file lines into entries and their continuations by where the first word ends,
 * and writes new entries in the same layout. One classifying function serves both the reader,
 * which gathers whole entries, and the matcher, which answers line by line. Both carry state from
 * one call to the next, so lines must pass through them in file order.
 */
#include "common/files_bbs.h"

#include "common/text.h"
#include "common/tokenizer.h"

namespace tessera {

constexpr size_t entry_name_width = 12;

FilesBbsLine classify_files_bbs_line(std::string_view line, unsigned long_desc_pos) {
    FilesBbsLine result;
    Tokenizer tokenizer(line);
    std::string word = tokenizer.first_token();
    if (word.empty()) return result;
    // The tokenizer stands on the separator after the word (counting from 1),
    // so a 12-character name in column 1 stands at 13.
    if (tokenizer.position() < long_desc_pos) {
        result.kind = FilesBbsLine::Kind::entry;
        result.name = std::move(word);
        // Counted from 1 but used as an index from 0, the position falls just past the separator:
        // 13 skips the blank at index 12. The cap keeps substr from throwing when the name ends
        // the line.
        const size_t rest = std::min<size_t>(tokenizer.position(), line.size());
        result.text = trim_text(line.substr(rest));
    } else {
        result.kind = FilesBbsLine::Kind::continuation;
        result.text = trim_text(line);
    }
    return result;
}

std::string files_bbs_entry(std::string_view file, const std::vector<std::string>& description,
                            unsigned long_desc_pos) {
    std::string text = pad_text(file, entry_name_width, ' ', false);
    text += ' ';
    if (!description.empty()) text += description.front();
    text += "\r\n";
    // With long_desc_pos 24 the text starts in column 26, so its first word cannot end before
    // column 24 and reads back as a continuation.
    const std::string indent(static_cast<size_t>(long_desc_pos) + 1, ' ');
    for (size_t k = 1; k < description.size(); ++k) {
        text += indent;
        text += description[k];
        text += "\r\n";
    }
    return text;
}

FilesBbsReader::FilesBbsReader(TextHandle& handle, unsigned long_desc_pos, size_t max_line,
                               size_t max_description)
    : handle_(handle), long_desc_pos_(long_desc_pos), max_line_(max_line), max_description_(max_description) {}

bool FilesBbsReader::read_classified(FilesBbsLine& line) {
    std::string text;
    while (read_line(handle_, text)) {
        if (text.size() > max_line_) text.resize(max_line_);
        line = classify_files_bbs_line(text, long_desc_pos_);
        if (line.kind != FilesBbsLine::Kind::blank) return true;
    }
    return false;
}

bool FilesBbsReader::next(FilesBbsEntry& entry) {
    entry = FilesBbsEntry{};
    FilesBbsLine line;
    // The line that ended the previous entry has already left the handle, so it must be used
    // before reading on.
    if (have_pending_) {
        line = std::move(pending_);
        have_pending_ = false;
    } else {
        // Continuation lines before the first entry belong to no file.
        do {
            if (!read_classified(line)) return false;
        } while (line.kind != FilesBbsLine::Kind::entry);
    }
    entry.name = std::move(line.name);
    if (!line.text.empty()) entry.description.push_back(std::move(line.text));
    while (read_classified(line)) {
        if (line.kind == FilesBbsLine::Kind::entry) {
            pending_ = std::move(line);
            have_pending_ = true;
            break;
        }
        // Lines over the limit are still read and dropped, so the loop reaches the next entry
        // line.
        if (entry.description.size() < max_description_) entry.description.push_back(std::move(line.text));
    }
    return true;
}

FilesBbsEntryMatcher::FilesBbsEntryMatcher(std::string_view file, unsigned long_desc_pos)
    : file_upper_(upper_text(file)), long_desc_pos_(long_desc_pos) {}

bool FilesBbsEntryMatcher::claims(std::string_view line) {
    const FilesBbsLine classified = classify_files_bbs_line(line, long_desc_pos_);
    switch (classified.kind) {
        case FilesBbsLine::Kind::entry:
            inside_ = upper_text(classified.name) == file_upper_;
            return inside_;
        case FilesBbsLine::Kind::continuation:
            return inside_;
        case FilesBbsLine::Kind::blank:
            // A blank line is not claimed but leaves inside_ alone, so continuations after it
            // still follow their entry.
            break;
    }
    return false;
}

}  // namespace tessera
