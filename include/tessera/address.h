// The two address records shared by the host and the plug-ins: the fixed
// FidoAddress (26 bytes when stored) and the list form AddressItem. The text
// forms and the relative notation are read and written by common/address.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessera {

struct FidoAddress {
    uint16_t zone = 0;
    uint16_t net = 0;
    uint16_t node = 0;
    uint16_t point = 0;
    std::string domain;  // at most 16 characters
    uint8_t valid = 0;   // 1 when filled by a parse or a conversion; 0 also marks a paused link

    static constexpr size_t stored_size = 26;
    // Field by field, little-endian: four u16, length byte + 16, valid byte.
    void store(uint8_t* out) const;
    static FidoAddress load(const uint8_t* in);
};

struct AddressItem {
    uint16_t zone = 0;
    uint16_t net = 0;
    uint16_t node = 0;
    uint16_t point = 0;
    std::string domain;
    uint8_t valid = 0;
};

}  // namespace tessera
