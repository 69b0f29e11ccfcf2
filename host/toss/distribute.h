// Passing a placed file on to the links of its fileecho: the double-link
// check removes every system that already has the file, then each remaining
// link that may receive gets a fresh TIC, and file and TIC are handed to the
// mailer's outbound plug-in.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "host/outbound.h"
#include "tic/tic.h"
#include "tessera/host_config.h"

namespace tessera {

// Clears in `fileecho` the link slots that already have the file: the TIC's
// origin and sender (not counted) and its Seenby addresses (counted and
// logged as double links). Returns the number of double links.
int double_link_check(Log& log, const TicRecord& tic, FileEchoRecord& fileecho);

// Called for every link that is sent the file, with the action text.
using SendNotice = std::function<void(const std::string& action)>;

// Distributes the placed file of `tic` to the links of its fileecho; adds one
// to `exports` for every receiving slot. Receive-only when no mailer mode is
// bound or the outbound runs out of space.
void send_to_links(ConfigLines& lines, HostConfig& config, Log& log, const Outbound& outbound, const TicRecord* tic,
                   const std::string& tic_name,
                   int32_t& exports, const SendNotice& notice);

// A name for an outgoing TIC ("ts" + 6 random characters + ".tic") that no
// entry of `directory` has, in lower or upper case.
std::string make_tic_name(const std::string& directory);

}  // namespace tessera
