// The word tokenizer of configuration lines, request lines and list files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessera {

// Reading position of the tokenizer, counting from 1, one per deliverable.
// Callers that tokenize a second text in the middle of a first save and
// restore it. Only the first 65534 bytes of a text are read.
uint16_t& token_position();

// A separator is the delimiter (a blank when the delimiter is a control
// character) or any byte below 32. The first word; leaves the position on the
// separator after it (on the last character when the word ends the text), or
// unchanged when the text holds no word.
std::string first_token(std::string_view text, char delimiter = ' ', bool upper = false);
// The word after the position (empty at the end); leaves the position one
// past the word's last character.
std::string next_token(std::string_view text, char delimiter = ' ', bool upper = false);

// Every blank-separated word of a text, without touching the position.
std::vector<std::string> token_words(std::string_view text, bool upper = false);

}  // namespace tessera
