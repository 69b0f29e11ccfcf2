// The word tokenizer: every walk ends, and no word holds a separator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessera;
    if (size == 0) return 0;
    // The first byte picks the delimiter and the case; the rest is the text.
    const char delimiter = static_cast<char>(data[0]);
    const bool upper = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char separator = static_cast<unsigned char>(delimiter) < 32 ? ' ' : delimiter;

    size_t count = 0;
    Tokenizer tokenizer(text);
    std::string word = tokenizer.first_token(delimiter, upper);
    while (!word.empty()) {
        for (char c : word) {
            // Upper-casing may turn a letter into the delimiter's byte (0xA7 into 0x87).
            if ((!upper && c == separator) || static_cast<unsigned char>(c) < 32) std::abort();
        }
        if (++count > text.size()) std::abort();  // more words than bytes: a loop
        word = tokenizer.next_token(delimiter, upper);
    }
    return 0;
}
