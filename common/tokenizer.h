// The word tokenizer of configuration lines, request lines and list files, and
// the three flag languages of the configuration (link, fileecho and uplink
// flags) with the link token syntax of fileecho link lists.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "tessera/link_flags.h"

namespace tessera {

class Log;
struct LinkRecord;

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

const LinkRecord* find_link(const FidoAddress& address, const std::vector<LinkRecord>& links);
LinkRecord* find_link(const FidoAddress& address, std::vector<LinkRecord>& links);
std::string valid_mark(uint8_t valid);

}  // namespace tessera
