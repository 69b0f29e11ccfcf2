// A file-find request: the subject of a message to "ALLFIX" holds file masks
// and quoted phrases. Words are separated by blanks; a word that begins with
// a double quote runs to the next double quote (to the end of the subject
// when there is none) and is a phrase searched in the descriptions. Any
// other word is a mask matched against the file names ("*" any run, "?" one
// character). Both are compared without regard to case (code page 866).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/ferret/file_index.h"

namespace tessera::ferret {

struct SearchWord {
    bool phrase = false;
    std::string text;  // upper-cased, without the quotes
};

// The words of a request subject; only its first 255 characters count, as
// for every text of a message header.
std::vector<SearchWord> parse_request_subject(std::string_view subject);

// True when the word finds the file: a mask its name, a phrase its
// description. An empty phrase finds nothing.
bool word_matches(const SearchWord& word, const IndexedFile& file);

// One pass over the index: calls `found` for each match, file by file and,
// for each file, word by word, so a file that two words find comes twice.
template <typename Found>
void search_index(const FileIndex& index, const std::vector<SearchWord>& words, Found&& found) {
    for (const IndexedFile& file : index.files) {
        for (const SearchWord& word : words) {
            if (word_matches(word, file)) found(file);
        }
    }
}

}  // namespace tessera::ferret
