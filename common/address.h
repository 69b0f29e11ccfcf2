// FidoNet addresses (the records FidoAddress and AddressItem): conversions,
// the text form zone:net/node.point@domain and the relative notation of link
// lists ("3:51/7 8 .1 52/9").
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/address.h"

namespace tessera {

class Log;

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

// The relative notation of a link list: each token writes only what differs
// from the address before it. One object reads or writes one list; a list
// starts without a reference, and its first token is read against the first
// main address.
class RelativeAddress {
public:
    RelativeAddress() = default;
    explicit RelativeAddress(const std::vector<AddressItem>& main_addresses);

    // Reads one relative token (its link marks skipped); empty text (and
    // "!Syntax error: " logged) when it is not an address.
    std::string expand(std::string_view token, Log& log);
    // The shortest relative token for a full address text.
    std::string compact(std::string_view text);

    // The address before the next token; zone 0 when there is none yet.
    const FidoAddress& reference() const { return reference_; }
    void set_reference(const FidoAddress& address) { reference_ = address; }

private:
    std::optional<FidoAddress> main_;
    FidoAddress reference_;
};

// Index of the first of `main_addresses` in the address's zone; 0 when none.
uint8_t aka_for_zone(const FidoAddress& address, const std::vector<AddressItem>& main_addresses);

}  // namespace tessera
