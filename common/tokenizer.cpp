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

std::string first_token_at(std::string_view text, uint16_t& position, char delimiter, bool upper) {
    text = text.substr(0, max_token_text);
    delimiter = effective_delimiter(delimiter);
    size_t k = 0;
    while (k < text.size() && is_separator(text[k], delimiter)) ++k;
    if (k == text.size()) return {};
    std::string word = collect_word(text, k, delimiter, upper);
    // On the separator that ends the word, or on the last character.
    position = static_cast<uint16_t>(k < text.size() ? k + 1 : text.size());
    return word;
}

std::string next_token_at(std::string_view text, uint16_t& position, char delimiter, bool upper) {
    text = text.substr(0, max_token_text);
    delimiter = effective_delimiter(delimiter);
    const size_t p = static_cast<size_t>(position) + 1;
    if (p > text.size()) {
        position = static_cast<uint16_t>(std::min<size_t>(p, max_position));
        return {};
    }
    size_t k = p - 1;
    while (k < text.size() && is_separator(text[k], delimiter)) ++k;
    std::string word = collect_word(text, k, delimiter, upper);
    position = static_cast<uint16_t>(k + 1);  // one past the word's last character
    return word;
}

}  // namespace

uint16_t& token_position() {
    static uint16_t position = 0;
    return position;
}

std::string first_token(std::string_view text, char delimiter, bool upper) {
    return first_token_at(text, token_position(), delimiter, upper);
}

std::string next_token(std::string_view text, char delimiter, bool upper) {
    return next_token_at(text, token_position(), delimiter, upper);
}

std::vector<std::string> token_words(std::string_view text, bool upper) {
    std::vector<std::string> words;
    uint16_t position = 0;
    std::string word = first_token_at(text, position, ' ', upper);
    while (!word.empty()) {
        words.push_back(word);
        word = next_token_at(text, position, ' ', upper);
    }
    return words;
}

}  // namespace tessera
