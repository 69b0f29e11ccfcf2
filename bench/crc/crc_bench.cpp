// Throughput of the file CRC over a 1 GiB file: a plain read of the file, the
// system's file_crc, and zlib's crc32 over the same reads. The file is read
// once before measuring so that every figure comes from the page cache and
// compares CRC work, not the disk.
//
//   crc_bench            creates the file in a temporary directory, removes it after
//   crc_bench PATH       uses PATH when it exists, otherwise creates it there and keeps it
#include <sys/resource.h>
#include <unistd.h>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/log.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "tessera/host_config.h"

namespace {

constexpr uint64_t file_size = uint64_t(1) << 30;
constexpr size_t block = size_t(1) << 17;  // the block size of file_crc

bool create_file(const std::string& path) {
    tessera::platform::File file;
    if (!file.open(path, tessera::platform::File::Mode::write_truncate, true)) return false;
    std::mt19937_64 random(1);
    std::vector<uint64_t> buffer(block / sizeof(uint64_t));
    for (uint64_t done = 0; done < file_size; done += block) {
        for (auto& word : buffer) word = random();
        if (!file.write(buffer.data(), block)) return false;
    }
    return file.close();
}

// Reads the whole file in blocks and hands each block to `consume`.
bool read_all(const std::string& path, const std::function<void(const unsigned char*, size_t)>& consume) {
    tessera::platform::File file;
    if (!file.open(path, tessera::platform::File::Mode::read, false)) return false;
    std::vector<unsigned char> buffer(block);
    for (;;) {
        const int64_t got = file.read(buffer.data(), block);
        if (got < 0) return false;
        if (got == 0) break;
        consume(buffer.data(), static_cast<size_t>(got));
    }
    return true;
}

// Best of three runs, in MB/s (10^6 bytes per second).
double measure(uint64_t bytes, const std::function<void()>& run) {
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, bytes / took.count() / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::string path;
    bool remove_after = false;
    if (argc > 1) {
        path = argv[1];
    } else {
        dir = tessera::platform::temp_directory() + "/tessera-crc-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) {
            std::fprintf(stderr, "cannot create a temporary directory\n");
            return 1;
        }
        path = dir + "/crc-bench.bin";
        remove_after = true;
    }
    const auto info = tessera::platform::stat_path(path);
    if (!info) {
        std::printf("creating %s (1 GiB) ...\n", path.c_str());
        if (!create_file(path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    const uint64_t bytes = tessera::platform::stat_path(path)->size;
    std::printf("file %s, %llu bytes, engine %s\n", path.c_str(), static_cast<unsigned long long>(bytes),
                tessera::crc32_vclmul_available() ? "512-bit carry-less multiply"
                : tessera::crc32_clmul_available() ? "carry-less multiply"
                                                   : "slicing-by-16");

    uint64_t sink = 0;
    read_all(path, [&](const unsigned char* p, size_t n) { sink += p[n - 1]; });  // warm the page cache

    const double plain = measure(bytes, [&] {
        read_all(path, [&](const unsigned char* p, size_t n) { sink += p[n - 1]; });
    });
    tessera::NullLog quiet;
    uint32_t ours = 0;
    const double tessera_rate = measure(bytes, [&] { ours = tessera::file_crc(quiet, path); });
    uLong theirs = 0;
    const double zlib_rate = measure(bytes, [&] {
        theirs = crc32(0L, Z_NULL, 0);
        read_all(path, [&](const unsigned char* p, size_t n) { theirs = crc32(theirs, p, static_cast<uInt>(n)); });
    });

    // Peak memory of the file passes, before the in-memory buffer below.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    // The engines alone, over 64 MiB already in memory.
    std::vector<unsigned char> memory(size_t(64) << 20);
    std::mt19937 random(3);
    for (auto& b : memory) b = static_cast<unsigned char>(random());
    uint32_t reg = 0;
    auto engine_rate = [&](uint32_t (*engine)(uint32_t, const void*, size_t)) {
        return measure(memory.size(), [&] { reg ^= engine(0xFFFFFFFFu, memory.data(), memory.size()); });
    };
    const double sliced_memory = engine_rate(tessera::crc32_update_sliced);
    const double clmul_memory = tessera::crc32_clmul_available() ? engine_rate(tessera::crc32_update_clmul) : 0;
    const double vclmul_memory =
        tessera::crc32_vclmul_available() ? engine_rate(tessera::crc32_update_vclmul) : 0;
    const double zlib_memory =
        measure(memory.size(), [&] { reg ^= crc32(0L, memory.data(), static_cast<uInt>(memory.size())); });

    const double vs_zlib = tessera_rate / zlib_rate;
    const double vs_read = tessera_rate / plain;
    std::printf("plain read      %9.0f MB/s\n", plain);
    std::printf("tessera crc     %9.0f MB/s  (%08X)\n", tessera_rate, ours);
    std::printf("zlib crc32      %9.0f MB/s  (%08lX)%s\n", zlib_rate, theirs,
                ours == theirs ? "" : "  MISMATCH");
    std::printf("tessera / zlib  %9.2fx   goal >= 1.5x  %s\n", vs_zlib, vs_zlib >= 1.5 ? "met" : "missed");
    std::printf("tessera / read  %9.2fx   goal >= 0.7x  %s\n", vs_read, vs_read >= 0.7 ? "met" : "missed");
    std::printf("in memory: slicing-by-16 %.0f, carry-less multiply %.0f, 512-bit %.0f, zlib %.0f MB/s\n",
                sliced_memory, clmul_memory, vclmul_memory, zlib_memory);
    std::printf("peak RSS of the file passes: %ld KiB\n", usage.ru_maxrss);
    if (sink == 42 || reg == 42) std::printf(" \n");  // keeps the plain reads from being optimised away

    if (remove_after) {
        tessera::platform::remove_file(path);
        tessera::platform::remove_directory(dir);
    }
    return ours == theirs ? 0 : 1;
}
