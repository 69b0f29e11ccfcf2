// The check step of the toss. First what the text of a TIC left open is
// settled against the links and the inbound (the reading state: the file
// found, the sender known, the real size); then the TIC is checked against
// the configuration, and the first failing check decides its code.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "tessera/host_config.h"
#include "tic/tic.h"

namespace tessera {

class Log;

// The file a TIC names, as found in the inbound (its case may differ).
struct InboundFile {
    std::string path;
    std::optional<platform::FileInfo> info;  // of the name itself (a link is not followed)
};

// Per-TIC reading state that the toss examines.
struct TicReadState {
    std::string error_text;
    bool skip_flag = false;
    bool file_missing = false;
    bool refused = false;             // the file is left where it is (no regular file, or a TIC)
    std::optional<InboundFile> file;  // the file of the FILE line, when found
};

// Looks the file `name` up in the inbound without regard to case; none for a
// name that is no safe file name or is not there.
std::optional<InboundFile> find_inbound_file(const HostConfig& config, const std::string& name);

// Settles the notes of a TIC's text in their order: logs the reader's lines,
// looks the sender up among the links (unless `hatched`), the file in the
// inbound (its real size replaces the declared one) and, while
// TOSS_IGNOREFIELDS ignores the CRC, takes the file's CRC.
TicReadState settle_tic(const HostConfig& config, Log& log, TicRecord& tic, const std::vector<TicNote>& notes,
                        bool hatched);

// Reads and settles the TIC at `path` as the toss takes every TIC, then logs
// its summary lines. An unreadable TIC gives an empty record.
TicRecord load_tic(const HostConfig& config, Log& log, const std::string& path, bool hatched, TicReadState& state);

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

// Checks a settled TIC against the configuration and its file in the inbound;
// the first failing check decides the code and logs its line.
// `known` is the file as settling found it, looked at again here.
uint16_t check_tic(HostConfig& config, Log& log, const TicRecord& tic, bool hatched,
                   const std::optional<InboundFile>& known = std::nullopt);

// The text shown to the toss hooks for a check result; empty for 0.
std::string check_action_text(uint16_t code, const TicRecord& tic);
// The reason line appended to a bad TIC (with the time stamp); empty for
// codes that append none.
std::string check_reason_line(uint16_t code, const TicRecord& tic);

}  // namespace tessera
