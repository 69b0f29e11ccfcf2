// The announce phase. The toss leaves the TIC of every placed file in the
// announce directory; this phase reads them all, and for every ANNOUNCE entry
// builds one report from "announce.tpl" (header, one item per file of the
// entry's groups, footer) and posts it through the message base plug-in,
// split into messages of LIMIT_MESSAGESIZE lines. The TICs are deleted only
// when every entry was posted; otherwise the next run announces them again.
//
// A run stopped at any point loses no announcement: a TIC goes only after
// every message of the run was written, so at worst a file is announced twice.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/phases.h"
#include "tessera/host_config.h"
#include "tessera/message.h"
#include "tic/tic.h"

namespace tessera {

class Log;

// The phase, between the beforeannounce and afterannounce hooks.
void announce_files(HostConfig& config, const MessageOperations& ops, Log& log);

// Orders TICs read in `read` order by the words of ANNOUNCE_SORT (AREA, FILE,
// ORIGIN, FROM, SIZE; other words are ignored): ascending by the first key
// that tells two apart; of TICs no key tells apart, the later-read first.
void sort_tics(std::vector<TicRecord>& tics, std::string_view sort_keys);

// The header fields a template may set, with the entry's defaults.
struct AnnounceHeader {
    std::string from_name = "Tessera";
    std::string to_name = "All";
    std::string subject = "New file(s) reporting ...";
    std::string attributes = "LOC";
};

// Takes one template line as a header directive ("@fromname", "@toname",
// "@attributes", "@subject", any letter case); false when it is none.
bool apply_header_directive(AnnounceHeader& header, std::string_view line);

// The messages a report of `lines` lines is posted as, with at most
// `message_size` + 1 lines each: the first and one past the last line of each.
std::vector<std::pair<size_t, size_t>> message_spans(size_t lines, size_t message_size);

}  // namespace tessera
