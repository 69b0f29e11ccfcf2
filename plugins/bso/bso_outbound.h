// BinkleyTerm-style outbound as binkd reads it.
//
// The outbound directory serves the zone of the main address; another zone
// uses "<outbound>.<zone as 3 hex digits>". A node's flow file is
// "NNNNnnnn.?lo" (net and node as 4 + 4 lower-case hex digits), a point's is
// "NNNNnnnn.pnt/0000pppp.?lo"; the "?" is the flavour: h hold, c crash,
// d direct, i immediate, f normal. Each line of a flow file names a file to
// send; "^" in front means delete it after sending.
//
// A flow file is only touched while its ".bsy" (same base name) is held,
// taken with an exclusive create. The lines of each request are first
// appended to a queue file, which keeps them through a killed run, and reach
// the flow files in batches; the lines of a link whose ".bsy" the mailer
// holds wait in the queue for a later batch or run.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "tessera/host_config.h"

namespace tessera::bso {

// The directory of a zone's flow files (no trailing "/").
std::string zone_directory(const HostConfig& config, uint16_t zone);
// "h", "c", "d", "i" or "f" for a link's route letter; normal for others.
char flavour_letter(char route);
// The path of the flow file for an address and route letter.
std::string flow_file(const HostConfig& config, const FidoAddress& address, char route);
// The ".bsy" beside a flow file.
std::string busy_file(const std::string& flow_path);
// What this plug-in writes into a ".bsy" it creates: a mark and its pid, so a
// ".bsy" left by a killed run can be told from a live one and from the mailer's.
std::string busy_text();
// The line naming `path`: "^" + path for mode "K", the path itself otherwise.
std::string flow_line(char mode, const std::string& path);
// The directory where the host writes outgoing TICs.
std::string tic_directory(const HostConfig& config);
// The queue of lines that wait for a busy flow file.
std::string queue_file(const HostConfig& config);

// One line of the queue file: a flow file and the line it waits to get.
struct QueuedLine {
    std::string flow;
    std::string line;
};
// True for a flow file path as flow_file() makes them, inside the outbound.
bool well_formed_flow(const HostConfig& config, std::string_view flow);
// True for a flow file line this plug-in writes: a path, "^" in front or not.
bool well_formed_flow_line(std::string_view line);
// The lines of a queue file's text; a last line without its end (cut by a
// kill) is left out, a line that is no well-formed request is dropped with
// a log line.
std::vector<QueuedLine> parse_queue(const HostConfig& config, Log& log, std::string_view content);

// The 32-bit fingerprint by which a run remembers the flow lines it knows;
// two lines may share one, so a known fingerprint is confirmed in the file.
uint32_t flow_line_fingerprint(std::string_view line);

enum class AddResult { written, busy, failed };
// Adds the lines missing from the flow file, holding its ".bsy" meanwhile.
// A ".bsy" left by a killed run of this plug-in is removed, with a log line.
AddResult add_flow_lines(Log& log, const std::string& flow_path, const std::vector<std::string>& lines);

// Appends `lines` for `flow_path` to the queue file, in one write.
void append_to_queue(HostConfig& config, Log& log, const std::string& flow_path, const std::vector<std::string>& lines);
// Writes what waits in the queue file; returns the number of lines still
// waiting (for busy links), 0 when no queue file is left. False in `ok` when
// the queue file cannot be kept.
size_t flush_queue(HostConfig& config, Log& log, bool& ok);

}  // namespace tessera::bso
