// The guard run before the toss: groups the inbound TICs that name one file,
// computes that file's CRC once per group and takes away every TIC of the
// group whose CRC does not describe the file (moved to the bad TIC directory,
// or deleted when there is none). A TIC that names a file alone is never
// touched; matching duplicates are left for the toss's dupe handling.
#pragma once
#include <cstdint>
#include <string>

#include "tessera/plugin.h"

namespace tessera::warden {

// Result codes of the guard's file steps: 0 success, the I/O codes below
// for failed file calls, and two of the guard's own.
enum : int {
    guard_ok = 0,
    guard_no_memory = 222,
    guard_bad_tic = 223,  // FILE or CRC missing or malformed
};

// The text shown for a result code.
std::string guard_error_text(int code);

// One inbound TIC.
struct GuardEntry {
    std::string tic_name;   // the TIC's name as it stands on disk, never cut
    std::string file_name;  // the FILE value, upper-cased, whole
    uint32_t crc = 0;       // the CRC line's value
    std::string file_path;  // the inbound file it names as the toss finds it; empty when absent
};

// Reads the FILE and CRC lines of the TIC at `path` into `entry`.
int guard_read_tic(const std::string& path, GuardEntry& entry);

// The whole `beforetoss` run over `config`'s inbound and bad TIC directory;
// `console` may be null (nothing is shown).
void run_guard(Log& log, ConsoleService console, const HostConfig& config);

}  // namespace tessera::warden
