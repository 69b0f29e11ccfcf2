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
#include "host/toss/check.h"
#include "tic/tic.h"
#include "tessera/host_config.h"
#include "tessera/plugin.h"

namespace tessera {

// Later steps plug in here. The creation of an unknown fileecho for a
// configured link returns true when the fileecho now exists; the placed-file
// step adds the file to an archive and updates its description file, and
// returns false when one of its copies failed. Unset steps do nothing (an
// unknown fileecho then takes the bad path).
using CreateFileEchoStep = bool (*)(ConfigLines& lines, HostConfig& config, const TicRecord& tic);
using PlacedFileStep = bool (*)(ConfigLines& lines, HostConfig& config, TicRecord& tic, const FileEchoRecord& fileecho);
void set_create_fileecho_step(CreateFileEchoStep step);
void set_placed_file_step(PlacedFileStep step);

// The toss phase (run between the beforetoss and aftertoss hooks).
void toss_files(ConfigLines& lines, HostConfig& config, const PluginHost& plugins, const Outbound& outbound);

}  // namespace tessera
