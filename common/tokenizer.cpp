// The word tokenizer.
//
// Positions of the tokenizer count from 1 and live in a u16, so only the first
// 65534 bytes of a text are ever looked at: every position, including "one
// past the last character", then fits and no walk can wrap around.
#include "common/tokenizer.h"

#include <algorithm>

#include "common/text.h"

namespace tessera {
namespace {

constexpr size_t max_token_text = 65534;
constexpr uint16_t max_position = 65535;

bool is_separator(char c, char delimiter) {
    return c == delimiter || static_cast<unsigned char>(c) < 32;
}

char effective_delimiter(char delimiter) {
    return static_cast<unsigned char>(delimiter) < 32 ? ' ' : delimiter;
}

// Collects the word starting at 0-based `k` and returns it; `k` ends on the
// byte after the word.
std::string collect_word(std::string_view text, size_t& k, char delimiter, bool upper) {
    const size_t start = k;
    while (k < text.size() && !is_separator(text[k], delimiter)) ++k;
    std::string word(text.substr(start, k - start));
    return upper ? upper_text(word) : word;
}

}  // namespace

Tokenizer::Tokenizer(std::string_view text) : text_(text.substr(0, max_token_text)) {}

std::string Tokenizer::first_token(char delimiter, bool upper) {
    delimiter = effective_delimiter(delimiter);
    size_t k = 0;
    while (k < text_.size() && is_separator(text_[k], delimiter)) ++k;
    if (k == text_.size()) return {};
    std::string word = collect_word(text_, k, delimiter, upper);
    // On the separator that ends the word, or on the last character.
    position_ = static_cast<uint16_t>(k < text_.size() ? k + 1 : text_.size());
    return word;
}

std::string Tokenizer::next_token(char delimiter, bool upper) {
    delimiter = effective_delimiter(delimiter);
    const size_t p = static_cast<size_t>(position_) + 1;
    if (p > text_.size()) {
        position_ = static_cast<uint16_t>(std::min<size_t>(p, max_position));
        return {};
    }
    size_t k = p - 1;
    while (k < text_.size() && is_separator(text_[k], delimiter)) ++k;
    std::string word = collect_word(text_, k, delimiter, upper);
    position_ = static_cast<uint16_t>(k + 1);  // one past the word's last character
    return word;
}

std::vector<std::string> token_words(std::string_view text, bool upper) {
    std::vector<std::string> words;
    Tokenizer tokenizer(text);
    std::string word = tokenizer.first_token(' ', upper);
    while (!word.empty()) {
        words.push_back(word);
        word = tokenizer.next_token(' ', upper);
    }
    return words;
}

}  // namespace tessera
