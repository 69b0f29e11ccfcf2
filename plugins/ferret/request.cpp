/*
 * Splits a request subject into masks and phrases and tests one of them against one indexed file;
 * both sides are upper-cased beforehand.
 */
#include "plugins/ferret/request.h"

#include "common/text.h"
#include "tic/dupebase.h"

namespace tessera::ferret {
namespace {

// Without the cast, letters above 127 would be negative where char is signed and would count as
// blanks.
bool separator(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::vector<SearchWord> parse_request_subject(std::string_view subject) {
    subject = subject.substr(0, std::min(subject.size(), max_text));
    std::vector<SearchWord> words;
    size_t i = 0;
    while (i < subject.size()) {
        if (separator(subject[i])) {
            ++i;
            continue;
        }
        SearchWord word;
        size_t end = 0;
        if (subject[i] == '"') {
            word.phrase = true;
            // An unclosed quote puts `i` one past the end, which also ends the loop.
            end = subject.find('"', i + 1);
            if (end == std::string_view::npos) end = subject.size();
            word.text = upper_text(subject.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            end = i;
            while (end < subject.size() && !separator(subject[end])) ++end;
            word.text = upper_text(subject.substr(i, end - i));
            i = end;
        }
        words.push_back(std::move(word));
    }
    return words;
}

bool word_matches(const SearchWord& word, const IndexedFile& file) {
    // Searching for an empty text succeeds at position 0, so without the test "" would match each
    // file.
    if (word.phrase) return !word.text.empty() && file.search_text.find(word.text) != std::string::npos;
    return mask_match(word.text, file.name_upper);
}

}  // namespace tessera::ferret
