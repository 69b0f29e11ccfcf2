// The toss phase: every TIC of the inbound is read, checked against the
// configuration and then placed (file into its fileecho, TIC into the
// announce directory, passed on to the links), set aside as a duplicate, left
// waiting for its file, or moved with a reason line into the bad directory.
//
// Each TIC is handled with the interruption signals deferred, and every move
// is a rename within the node, so a run that is stopped at any point leaves
// each file either placed, set aside or still in the inbound, never twice.
#pragma once
#include <cstdint>
#include <string>

#include "host/outbound.h"
#include "host/plugin_host.h"
#include "tic/tic.h"
#include "tessera/host_config.h"
#include "tessera/plugin.h"

namespace tessera {

// Result of check_tic; the names match the refusal reasons.
enum TicCheckCode : uint16_t {
    tic_accepted = 0x0000,
    tic_no_send_right = 0x0001,
    tic_file_not_found = 0x0020,
    tic_bad_size = 0x0040,
    tic_replace_refused = 0x0200,
    tic_bad_crc = 0x0400,
    tic_bad_password = 0x0800,
    tic_unknown_fileecho = 0x1000,
    tic_not_linked = 0x2000,
    tic_unknown_link = 0x4000,
    tic_internal_failure = 0x00FF,
};

// Checks a read TIC against the configuration and its file in the inbound;
// the first failing check decides the code and logs its line.
// `known` is the file as the reader found it, looked at again here.
uint16_t check_tic(HostConfig& config, Log& log, const TicRecord& tic, bool hatched,
                   const std::optional<InboundFile>& known = std::nullopt);

// The text shown to the toss hooks for a check result; empty for 0.
std::string check_action_text(uint16_t code, const TicRecord& tic);
// The reason line appended to a bad TIC (with the time stamp); empty for
// codes that append none.
std::string check_reason_line(uint16_t code, const TicRecord& tic);

// Later steps plug in here. The creation of an unknown fileecho for a
// configured link returns true when the fileecho now exists; the placed-file
// step adds the file to an archive and updates its description file, and
// returns false when one of its copies failed. Unset steps do nothing (an unknown fileecho then takes the bad path).
using CreateFileEchoStep = bool (*)(ConfigLines& lines, HostConfig& config, const TicRecord& tic);
using PlacedFileStep = bool (*)(ConfigLines& lines, HostConfig& config, TicRecord& tic, const FileEchoRecord& fileecho);
void set_create_fileecho_step(CreateFileEchoStep step);
void set_placed_file_step(PlacedFileStep step);

// The toss phase (run between the beforetoss and aftertoss hooks).
void toss_files(ConfigLines& lines, HostConfig& config, const PluginHost& plugins, const Outbound& outbound);

}  // namespace tessera
