// Process-wide facts on Linux: /proc/meminfo, the environment, the clock and
// /proc/self/exe.
#include "platform/system.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/internal.h"

namespace tessera::platform {

namespace {

std::optional<uint64_t> read_free_memory() {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) {
        set_error(errno);
        return std::nullopt;
    }
    char line[256];
    std::optional<uint64_t> result;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kib = 0;
        // The conversion count is 1 only on the MemAvailable line, so other lines are passed over;
        // 2048 kB there gives 2097152 bytes. If no line matches, the result stays empty and no
        // error is set, unlike a failed open.
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            result = static_cast<uint64_t>(kib) * 1024;
            break;
        }
    }
    std::fclose(f);
    return result;
}

}  // namespace

std::optional<uint64_t> free_memory() {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point read_at;
    static std::optional<uint64_t> reading;
    const auto now = Clock::now();
    // A failed read leaves `reading` empty, so the next call tries again at once instead of
    // waiting out the 100 ms.
    if (!reading || now - read_at >= std::chrono::milliseconds(100)) {
        reading = read_free_memory();
        read_at = now;
    }
    return reading;
}

std::string get_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

std::tm local_time(int64_t seconds) {
    std::tm broken{};
    time_t t = static_cast<time_t>(seconds);
    localtime_r(&t, &broken);
    return broken;
}

std::string program_path() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) {
            set_error(errno);
            return {};
        }
        // readlink cuts a long path silently and adds no terminating zero. A result that fills the
        // buffer, 4096 of 4096 bytes, may therefore be cut, so it is read again with 8192.
        if (static_cast<size_t>(got) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(got));
        buffer.resize(buffer.size() * 2);
    }
}

std::string temp_directory() {
    for (const char* name : {"TMPDIR", "TEMP"}) {
        // An unset and an empty variable both fall through to the next name. Trailing slashes go,
        // so "/var/tmp//" gives "/var/tmp", but a lone "/" stays.
        std::string value = get_env(name);
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        if (!value.empty()) return value;
    }
    return "/tmp";
}

}  // namespace tessera::platform
