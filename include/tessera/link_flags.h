// The flag records of the configuration shared by the host and the plug-ins:
// a link's flags (NODE), a fileecho's flags (FECHOAREA FLAGS) and an uplink's
// flags (UPLINK_FORWARD). Their text forms are read and written by
// common/link_flags.h.
#pragma once
#include <cstdint>
#include <optional>

#include "tessera/address.h"

namespace tessera {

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

}  // namespace tessera
