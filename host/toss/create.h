// Automatic creation of fileechos. A TIC for a fileecho this node does not
// carry, sent by an uplink with +A that has an UPLINK_CREATEFECHO_FLAGS
// template, creates the fileecho on the spot: a block appended to the main
// configuration file, its directory below the template's path, the uplink,
// the links whose forwarded requests waited for it and the template's links
// linked; the fulfilled requests leave forwards.dat, and the fileecho joins
// the configuration in memory so the same toss places the file.
//
// The directory is made from the area name and always lies directly in the
// template's path: a name that would give no name there, or one that climbs
// out of it, creates nothing.
#pragma once
#include <string>
#include <string_view>

#include "tessera/host_config.h"
#include "tic/tic.h"

namespace tessera {

class Log;

// Creates the fileecho of the TIC's Area for its sender; true when it exists
// now (in the file and in memory). Every refusal is logged.
bool create_fileecho(HostConfig& config, Log& log, const TicRecord& tic);

// The directory name of a fileecho: the name without the characters that
// cannot stand in a short file name ("'*+,-./:;<=>?[\] and the double
// quote); without long names kept to the 8.3 form, e.g. RU.EXAMPLE.FILES
// gives RUEXAMPL.EFI. With long names the full stop stays.
std::string directory_name(std::string_view name, bool long_names);

// A path for a new fileecho directory: while `path` is the directory of a
// configured fileecho, its last characters are replaced by a counter (0, 1,
// ... 10, ...). Unchanged with long names or for paths of under 4
// characters; never changes more than the last name of the path (empty when
// that would be needed).
std::string unique_path(const std::string& path, const HostConfig& config);

}  // namespace tessera
