// FidoNet addresses: the fixed 26-byte FidoAddress, the list form AddressItem,
// the text form zone:net/node.point@domain and the relative notation of link
// lists ("3:51/7 8 .1 52/9").
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessera {

class Log;
struct HostConfig;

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

// The same address: zone, net, node and point equal; domain and valid ignored.
bool same_address(const FidoAddress& a, const FidoAddress& b);
bool same_address(const AddressItem& a, const AddressItem& b);
bool same_address(const AddressItem& a, const FidoAddress& b);

AddressItem to_item(const FidoAddress& a);                  // valid becomes 1
FidoAddress to_fido(const std::optional<AddressItem>& a);   // all zero for none
FidoAddress to_fido(const AddressItem& a);
FidoAddress make_address(uint16_t zone, uint16_t net, uint16_t node, uint16_t point);

// Reads zone:net/node.point@domain; all zero and false on failure. Only the
// digits of each part count; a point too long for a 32-bit number reads as 0.
bool parse_address(std::string_view text, FidoAddress& result);
std::optional<FidoAddress> parse_address(std::string_view text);
// "3:51/7.0"; empty when zone is 0. The domain is never written.
std::string address_to_text(const FidoAddress& a);
std::string address_to_text(const AddressItem& a);
std::string address_to_text(const std::optional<AddressItem>& a);

// The reference address of the relative notation, one per deliverable.
FidoAddress& last_address();
void reset_last_address();
// Reads one relative token; empty text (and "!Syntax error: " logged) when it
// is not an address.
std::string expand_address(std::string_view token, const HostConfig& config, Log& log);
// The shortest relative token for a full address text.
std::string compact_address(std::string_view text);
// Index of the first main address in the address's zone; 0 when none.
uint8_t aka_for_zone(const FidoAddress& address, const HostConfig& config);

}  // namespace tessera
