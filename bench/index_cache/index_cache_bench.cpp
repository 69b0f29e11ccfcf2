// Start-up with and without a usable index cache, side by side: a node of
// 5,000 fileechos with 50 links each (500 NODE links) is read and parsed in
// a fresh process per measurement, as cron starts the program. Each line
// gives the median of the rounds: the wall time of the whole process, the
// time of read_config + parse_config inside it, and its peak resident memory.
//
//   no cache    the cache files deleted first: the text is parsed and the
//               cache written anew (the first run after an edit)
//   cache       the cache written by an earlier run is used
//   save alone  the writing of the cache by itself, to take out of "no cache"
//
//   index_cache_bench [fileechos [links [rounds]]]
//   INDEX_CACHE_BENCH_KEEP=1 keeps the node directory for a profiler:
//   index_cache_bench --child cache|parse|save DIR
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugins/core/core.h"

using namespace tessera;

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double ms_of(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

// User and system time of this process so far.
double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
}

void write_config(const std::string& dir, int fileechos, int links) {
    std::ofstream out(dir + "/tessera.cfg", std::ios::binary);
    out << "CORE_ADDRESS 2:5020/1\nLOG_EVENT !\nDIRECTORY_FECHOAREA_DESC desc\nINCLUDE areas.cfg\n";
    for (int i = 0; i < links; ++i) {
        out << "NODE 2:" << 5000 + i / 100 << "/" << i % 100 + 1 << " PW" << i << " +R %AB \"Sysop " << i << "\"\n";
    }
    std::filesystem::create_directories(dir + "/desc");
    std::ofstream desc(dir + "/desc/areas.lst", std::ios::binary);
    std::ofstream areas(dir + "/areas.cfg", std::ios::binary);
    for (int f = 0; f < fileechos; ++f) {
        desc << "BENCH.AREA." << f << " Files of area " << f << "\n";
        areas << "FECHOAREA BENCH.AREA." << f << "\nDESC Area number " << f << "\nPATH areas/" << f
              << "\nGROUP A\nLINKS";
        // 50 links per fileecho, spread over the link list; some send-only or paused.
        for (int k = 0; k < 50; ++k) {
            const int i = (f * 7 + k * (links / 50 > 0 ? links / 50 : 1)) % links;
            areas << " " << (k % 10 == 3 ? "*" : k % 10 == 7 ? "-" : "") << "2:" << 5000 + i / 100 << "/"
                  << i % 100 + 1;
        }
        areas << "\n";
    }
}

void remove_cache(const std::string& dir) {
    for (const char* name : {"setup.ffx", "felist.ffx", "announce.ffx", "links.ffx", "newarea.ffx", "fileecho.ffx"}) {
        std::filesystem::remove(dir + "/" + name);
    }
}

// The measured process: reads and parses the configuration, and with
// "save" writes the cache once more on its own. Writes its milliseconds to
// the file "timing" of the directory, wall and CPU.
int child(const std::string& mode, const std::string& dir) {
    HostConfig config;
    config.config_dir = dir;
    ConfigLines lines;
    NullLog quiet;
    const auto start = Clock::now();
    double cpu = cpu_ms();
    core::read_config(lines, config);
    core::parse_config(lines, config, quiet);
    double ms = ms_since(start);
    cpu = cpu_ms() - cpu;
    if (mode == "save") {
        HostConfig work;
        work.config_dir = dir;
        core::Parser parser(lines, work, quiet);
        core::load_index_cache(parser);  // times the configuration files
        const auto save_start = Clock::now();
        cpu = cpu_ms();
        core::save_index_cache(parser.cache, config, quiet);
        ms = ms_since(save_start);
        cpu = cpu_ms() - cpu;
    }
    std::ofstream(dir + "/timing") << ms << " " << cpu << "\n";
    return config.fileechos.empty() ? 1 : 0;
}

struct Sample {
    double wall_ms = 0, cpu_ms = 0, parse_ms = 0, parse_cpu_ms = 0;
    long peak_kib = 0;
};

Sample measure(const std::string& self, const std::string& mode, const std::string& dir) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self.c_str(), self.c_str(), "--child", mode.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Sample s;
    s.wall_ms = ms_since(start);
    s.peak_kib = usage.ru_maxrss;
    s.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    std::ifstream(dir + "/timing") >> s.parse_ms >> s.parse_cpu_ms;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "child %s failed\n", mode.c_str());
    return s;
}

Sample median(std::vector<Sample> samples) {
    auto middle = [&](auto field) {
        std::vector<double> v;
        for (const auto& s : samples) v.push_back(static_cast<double>(s.*field));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Sample m;
    m.wall_ms = middle(&Sample::wall_ms);
    m.cpu_ms = middle(&Sample::cpu_ms);
    m.parse_ms = middle(&Sample::parse_ms);
    m.parse_cpu_ms = middle(&Sample::parse_cpu_ms);
    m.peak_kib = static_cast<long>(middle(&Sample::peak_kib));
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
    const int fileechos = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int links = argc > 2 ? std::atoi(argv[2]) : 500;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");

    char tmpl[] = "/tmp/tessera-cache-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    write_config(dir, fileechos, links);
    // Configuration files a minute old, so a cache written in the same clock tick is still newer.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    std::filesystem::last_write_time(dir + "/tessera.cfg", old);
    std::filesystem::last_write_time(dir + "/areas.cfg", old);

    std::vector<Sample> parsed, cached, saved;
    for (int r = 0; r < rounds; ++r) {
        remove_cache(dir);
        parsed.push_back(measure(self, "parse", dir));
        cached.push_back(measure(self, "cache", dir));
        saved.push_back(measure(self, "save", dir));
    }
    const Sample p = median(parsed), c = median(cached), s = median(saved);
    uintmax_t cache_bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".ffx") cache_bytes += entry.file_size();
    }
    std::printf("%d fileechos x 50 links, %d links; cache files %.1f MB; median of %d rounds\n", fileechos, links,
                static_cast<double>(cache_bytes) / 1e6, rounds);
    // On a machine shared with other work the wall times wait for the
    // processor; the CPU times are the steadier comparison.
    std::printf("%-32s %10s %10s %10s %10s %9s\n", "", "process", "process", "read+parse", "read+parse", "peak");
    std::printf("%-32s %10s %10s %10s %10s %9s\n", "", "wall ms", "CPU ms", "wall ms", "CPU ms", "KiB");
    std::printf("%-32s %10.1f %10.1f %10.1f %10.1f %9ld\n", "no cache (parse, cache written)", p.wall_ms, p.cpu_ms,
                p.parse_ms, p.parse_cpu_ms, p.peak_kib);
    std::printf("%-32s %10.1f %10.1f %10.1f %10.1f %9ld\n", "usable cache", c.wall_ms, c.cpu_ms, c.parse_ms,
                c.parse_cpu_ms, c.peak_kib);
    std::printf("%-32s %10s %10s %10.1f %10.1f\n", "writing the cache alone", "", "", s.parse_ms, s.parse_cpu_ms);
    const double parse_only_cpu = p.parse_cpu_ms - s.parse_cpu_ms;
    std::printf("usable cache / no cache: process %.2f wall, %.2f CPU; read+parse %.2f CPU, and %.2f CPU against "
                "the parse without writing the cache (%.1f ms)\n",
                c.wall_ms / p.wall_ms, c.cpu_ms / p.cpu_ms, c.parse_cpu_ms / p.parse_cpu_ms,
                c.parse_cpu_ms / std::max(0.001, parse_only_cpu), parse_only_cpu);
    if (std::getenv("INDEX_CACHE_BENCH_KEEP")) std::printf("kept %s\n", dir.c_str());
    else std::filesystem::remove_all(dir);
    return 0;
}
