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

namespace tessera {

class Log;
struct HostConfig;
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

struct LinkFlags {
    uint8_t auto_create = 0;   // +A
    uint32_t level = 0;        // +L n (-L n overrides)
    uint8_t passive = 0;       // +P
    uint16_t max_forwards = 0; // +O n
    uint8_t flag_n = 1;        // +N, always 1 after reading
    uint8_t flag_v = 0;        // +V
    uint8_t flag_i = 0;        // +I
    uint8_t flag_y = 0;        // +Y
    uint8_t may_replace = 0;   // +R
    uint8_t reply_kill = 0;    // +K
    uint8_t reply_hold = 0;    // +H
    uint8_t reply_crash = 0;   // +C
};

struct FileEchoFlags {
    std::optional<AddressItem> hatch_address;  // -P address
    uint8_t flag_zero = 0;                     // -0
    uint8_t invisible = 0;                     // -V
};

struct UplinkFlags {
    uint8_t strip_plus = 0;    // -+
    uint8_t flag_star = 0;     // -*
    uint8_t flag_a = 0;        // -A
    uint8_t lower_case = 0;    // -C
    uint32_t level = 0;        // -L n
    FidoAddress from_address;  // -P address
    uint32_t expire_days = 0;  // -T n
    uint8_t no_zero_mark = 0;  // -N
};

// Flags missing from `text` are taken from `defaults` (NODE_DEFAULTFLAGS).
// Bad numbers log their message.
LinkFlags read_link_flags(std::string_view text, std::string_view defaults, Log& log);
std::string link_flags_text(const LinkFlags& flags);   // -A+L000010+P+O000005+N-V-I-Y+R-K-H-C
FileEchoFlags read_fileecho_flags(std::string_view text, const HostConfig& config, Log& log);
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
