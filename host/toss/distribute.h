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

// What a distribution notes of itself (the toss journal), so that one cut
// short is finished by a later run without sending anything twice. Links are
// named by their address text.
struct SendProgress {
    std::function<bool(const std::string& link)> queued;             // has it already: skipped
    std::function<std::string(const std::string& link)> tic_path;    // the TIC begun for it, or empty
    std::function<void(const std::string& link, const std::string& path)> writing;  // before the TIC is written
    std::function<void(const std::string& link)> done;               // file and TIC queued
};

// Distributes the placed file of `tic` to the links of its fileecho; adds one
// to `exports` for every receiving slot. Receive-only when no mailer mode is
// bound or the outbound runs out of space. The TIC of a link is written
// before anything is queued for it: a link whose TIC cannot be written gets
// nothing, and the result is false.
bool send_to_links(ConfigLines& lines, HostConfig& config, Log& log, const Outbound& outbound, const TicRecord* tic,
                   const std::string& tic_name,
                   int32_t& exports, const SendNotice& notice, const SendProgress* progress = nullptr);

// A name for an outgoing TIC ("ts" + 6 random characters + ".tic") that no
// entry of `directory` has, in lower or upper case.
std::string make_tic_name(const std::string& directory);

}  // namespace tessera
