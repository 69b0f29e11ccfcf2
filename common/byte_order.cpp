/*
 * Converts between strings and fixed-width text fields, clamping the length on both sides so that
 * neither function touches more than width + 1 bytes.
 */
#include "common/byte_order.h"

#include <algorithm>

namespace tessera {

void store_text(uint8_t* out, std::string_view text, size_t width) {
    const size_t n = std::min(text.size(), width);
    std::memset(out, 0, width + 1);
    out[0] = static_cast<uint8_t>(n);
    if (n) std::memcpy(out + 1, text.data(), n);
}

std::string load_text(const uint8_t* in, size_t width) {
    const size_t n = std::min<size_t>(in[0], width);
    return std::string(reinterpret_cast<const char*>(in + 1), n);
}

}  // namespace tessera
