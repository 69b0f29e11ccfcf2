// The areafix robot for fileechos. Links send netmail to one of the robot
// names (SCAN_AREAFIXNAME) at one of the node's addresses, with their
// password as the first word of the subject and one command per line:
// "+AREA" or "AREA" links a fileecho, "-AREA" unlinks it, %PAUSE, %RESUME,
// %ALL [groups], -%ALL [groups], %AVAIL, and "%WORD" answers from the
// template WORD.tpl. The robot changes the link lists in memory (the rest of
// the run sees the change) and rewrites the LINKS lines of the fileecho's
// block in the file that defines it, forwards requests for fileechos this
// node does not carry to the uplinks that offer them ("forwards.dat"), and
// answers through the second netmail directory.
//
// Files are rewritten once per answer, not once per line: the configuration
// files and forwards.dat are written beside the target, flushed and renamed
// over it, so an interrupted run leaves the old or the new file; the request
// is deleted (or marked received) only after that, so the next run handles
// an interrupted request again.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/phases.h"
#include "tessera/host_config.h"

namespace tessera {

class Log;

// The scan phase: reads the netmail directory message by message and handles
// every request to the robot.
void scan_netmail(ConfigLines& lines, HostConfig& config, const MessageOperations& ops, Log& log);

// "PVT LOC" and the marks of the link's +H, +C, +K flags or its flavour.
std::string link_attributes(const LinkRecord& link);

// The regenerated "Links     ..." lines of a fileecho: its first 512 entries
// in the relative notation, the first in full, a line ended as soon as it
// exceeds 100 characters.
std::vector<std::string> links_lines(const FileEchoRecord& fileecho);

// True when a name from a request can stand for a fileecho or a template:
// not empty, at most 255 bytes, one word without "/" and control
// characters, not "." or "..".
bool safe_request_name(std::string_view name);

}  // namespace tessera
