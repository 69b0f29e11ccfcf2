// Process-wide facts of the Linux layer: memory, environment, time, program path.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace tessera::platform {

// MemAvailable of /proc/meminfo in bytes; none when it cannot be read. A
// reading serves for a tenth of a second: a toss asks before every file.
std::optional<uint64_t> free_memory();

// Value of an environment variable; empty when unset.
std::string get_env(const char* name);

// The current time in seconds since the epoch and broken down in local time.
int64_t now();
std::tm local_time(int64_t seconds);

// Full path of the running program (/proc/self/exe); empty when unknown.
std::string program_path();

// Temporary directory: TMPDIR, then TEMP, then "/tmp".
std::string temp_directory();

}  // namespace tessera::platform
