// The three flag languages of the configuration (link, fileecho and uplink
// flags) and the token syntax of fileecho link lists.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/address.h"
#include "tessera/link_flags.h"

namespace tessera {

class Log;

// Flags missing from `text` are taken from `defaults` (NODE_DEFAULTFLAGS).
// Bad numbers log their message.
LinkFlags read_link_flags(std::string_view text, std::string_view defaults, Log& log);
std::string link_flags_text(const LinkFlags& flags);   // -A+L000010+P+O000005+N-V-I-Y+R-K-H-C
// The hatch address defaults to the first of `main_addresses`.
FileEchoFlags read_fileecho_flags(std::string_view text, const std::vector<AddressItem>& main_addresses, Log& log);
std::string fileecho_flags_text(const FileEchoFlags& flags);
UplinkFlags read_uplink_flags(std::string_view text);

// One entry of a fileecho's link list: mode "&" full, "+" receive only,
// "*" send only; paused when written with "-".
struct LinkToken {
    char mode = '&';
    bool paused = false;
    std::string address_text;  // the token without its marks
};
LinkToken split_link_token(std::string_view token);
// Mode character, "-" when paused, then the compact address.
std::string link_token_text(char mode, bool paused, std::string_view compact);
// The pause mark of a link list entry: "-" when `valid` is 0.
std::string valid_mark(uint8_t valid);

}  // namespace tessera
