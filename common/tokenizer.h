// The word tokenizer of configuration lines, request lines and list files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessera {

// One text and a reading position in it, counting from 1. Only the first
// 65534 bytes of the text are read. A separator is the delimiter (a blank
// when the delimiter is a control character) or any byte below 32.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text);

    // The first word; leaves the position on the separator after it (on the
    // last character when the word ends the text), or unchanged when the text
    // holds no word.
    std::string first_token(char delimiter = ' ', bool upper = false);
    // The word after the position (empty at the end); leaves the position one
    // past the word's last character.
    std::string next_token(char delimiter = ' ', bool upper = false);

    uint16_t position() const { return position_; }
    void set_position(uint16_t position) { position_ = position; }

private:
    std::string text_;
    uint16_t position_ = 0;
};

// Every blank-separated word of a text.
std::vector<std::string> token_words(std::string_view text, bool upper = false);

}  // namespace tessera
