// Generates configurations of growing size (links, fileechos with 50 links
// each) in a temporary directory and prints the time to read and parse each
// and the peak resident memory of the process after it. Sizes grow by ten,
// so a quadratic step shows as a hundredfold time.
//
//   config_bench            5,000, 500 and 50 fileechos with 500 links
//   config_bench F L        one size: F fileechos, L links
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/core/core.h"

using namespace tessera;

namespace {

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void write_config(const std::string& dir, int fileechos, int links) {
    std::ofstream out(dir + "/tessera.cfg", std::ios::binary);
    out << "CORE_ADDRESS 2:5020/1\nLOG_EVENT !\n";
    for (int i = 0; i < links; ++i) out << "NODE 2:" << 5000 + i / 100 << "/" << i % 100 + 1 << " PW" << i << " +R\n";
    for (int f = 0; f < fileechos; ++f) {
        out << "FECHOAREA BENCH.AREA." << f << "\nDESC Area number " << f << "\nGROUP A\nLINKS";
        // 50 links per fileecho, spread over the link list.
        for (int k = 0; k < 50; ++k) {
            const int i = (f * 7 + k * (links / 50 > 0 ? links / 50 : 1)) % links;
            out << " 2:" << 5000 + i / 100 << "/" << i % 100 + 1;
        }
        out << "\n";
    }
}

void run(int fileechos, int links) {
    char tmpl[] = "/tmp/tessera-config-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    const std::string dir = tmpl;
    write_config(dir, fileechos, links);
    HostConfig config;
    config.config_dir = dir;
    ConfigLines lines;
    const auto start = std::chrono::steady_clock::now();
    core::read_config(lines, config);
    const auto read_done = std::chrono::steady_clock::now();
    NullLog quiet;
    core::parse_config(lines, config, quiet);
    const auto parse_done = std::chrono::steady_clock::now();
    size_t entries = 0;
    for (const auto& f : config.fileechos) entries += f.links.size();
    using ms = std::chrono::duration<double, std::milli>;
    std::printf("%6d fileechos x 50 links, %4d links: %7zu lines, read %8.1f ms, parse %8.1f ms, "
                "%zu fileechos with %zu link entries, peak %ld KiB\n",
                fileechos, links, lines.size(), ms(read_done - start).count(), ms(parse_done - read_done).count(),
                config.fileechos.size(), entries, peak_kib());
    core::dispose_config(config, quiet);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        run(std::atoi(argv[1]), std::atoi(argv[2]));
        return 0;
    }
    run(50, 500);
    run(500, 500);
    run(5000, 500);
    return 0;
}
