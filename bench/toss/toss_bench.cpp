// Time and peak memory of the toss: the built tessera program tosses TICS
// TICs of 64 KiB files into one fileecho with three links (the sender and two
// that receive), once with an empty dupebase and once with DUPE_LIMIT 60000
// and a full dupebase. Beside it runs a minimal reference that does the
// unavoidable work of the same toss: read each file once for its CRC, rename
// file and TIC into place and write four small files (two outgoing TICs, two
// flow-file lines).
//
// Two more rows, each beside the reference in the same run: 1,000 TICs into a
// fileecho that already holds 100,000 files (once as a node finds it after an
// earlier toss there, once the first time the toss sees that directory), and
// 64,000 TICs of small files in one run, whose peak memory is compared with
// that of a run of 1,000 of them.
//
//   toss_bench [TICS] [keep]    default 1000 TICs; each figure is the median
//                               of five runs; "keep" leaves the node
//                               directories of the last runs for a look
//   toss_bench TICS many=N      the one-run row with N TICs (0: left out)
//   toss_bench TICS rounds=N    N rounds instead of five
//   toss_bench 0 many-only      only the one-run row
//   toss_bench TICS prepare     only makes a node directory with a full
//                               inbound and prints its path (for profiling);
//                               "prepare-full" adds the full dupebase,
//                               "prepare-small" uses the 1 KiB files of the
//                               one-run row, "prepare-large" the fileecho of
//                               100,000 files after an earlier toss
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "common/crc32.h"
#include "common/text.h"
#include "tic/dupebase.h"

using namespace tessera;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t file_size = 64 * 1024;
constexpr size_t small_file_size = 1024;  // the files of the one-run row
constexpr size_t full_dupebase = 60000;

using bench::make_dir;
using bench::write_file;

std::string file_content(size_t i, size_t size = file_size) {
    std::string content(size, '\0');
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 1;
    for (auto& c : content) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return content;
}

// The inbound of `tics` TICs from 2:5020/2 with their files, named
// `prefix` + number.
uint64_t fill_inbound(const std::string& inbound, size_t tics, size_t size = file_size,
                      const std::string& prefix = "f") {
    fs::create_directories(inbound);
    uint64_t bytes = 0;
    for (size_t i = 0; i < tics; ++i) {
        const std::string content = file_content(i, size);
        const std::string file = prefix + std::to_string(i) + ".bin";
        write_file(inbound + "/" + file, content);
        bytes += content.size();
        write_file(inbound + "/t" + prefix + std::to_string(i) + ".tic",
                   "Area BENCH.FILES\r\nOrigin 2:5020/2\r\nFrom 2:5020/2\r\nTo 2:5020/1\r\nFile " + file +
                       "\r\nSize " + std::to_string(content.size()) + "\r\nCrc " +
                       hex32(crc32_of(content.data(), content.size())) +
                       "\r\nDesc Benchmark file\r\nPath 2:5020/2 1765864800 Tue Dec 16 06:00:00 2025 UTC+0300\r\n"
                       "Seenby 2:5020/2\r\nPw UPLINKPW\r\n");
    }
    return bytes;
}

void configure(const std::string& dir, bool with_mailer = true) {
    for (const char* sub : {"outbound", "bad", "dupes", "announce", "fileecho", "log", "plugins", "temp", "queue"})
        fs::create_directories(dir + "/" + sub);
    fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/bso.so", dir + "/plugins/bso.so");
    write_file(dir + "/tessera.cfg",
               "CORE_ADDRESS 2:5020/1\n" + std::string(with_mailer ? "CORE_MAILER bso\n" : "") + "DIRECTORY_LOG log\nLOG_EVENT +!*I?\n"
               "DIRECTORY_PLUGINS " + dir + "/plugins\n"
               "DIRECTORY_INBOUND inbound\nDIRECTORY_NETMAIL temp\nDIRECTORY_OUTBOUND outbound\n"
               "DIRECTORY_OUTBOUND_TICS outbound/tics\nDIRECTORY_BAD_FILES bad\nDIRECTORY_DUPE_FILES dupes\n"
               "DIRECTORY_ANNOUNCE announce\nDIRECTORY_FILEECHO fileecho\nDIRECTORY_TEMP temp\nDIRECTORY_QUEUE queue\n"
               "DUPE_CHECK NAME AREA CRC\nDUPE_LIMIT 60000\n"
               "NODE 2:5020/2 UPLINKPW %A +A+R &H \"Uplink\"\nNODE 2:5020/3 THREEPW %A &H \"Three\"\n"
               "NODE 2:5020/4 FOURPW %A &H \"Four\"\n"
               "FECHOAREA BENCH.FILES\n PATH fileecho/bench\n LINKS 2:5020/2 3 4\n");
}

// Written in small pieces: the memory of this process is what a forked toss
// starts with, and counts in its peak.
void fill_dupebase(const std::string& dupe_dir, size_t records) {
    std::ofstream out(dupe_dir + "/tessera.dup", std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < records; ++i) {
        DupeItem item;
        item.file = "old" + std::to_string(i) + ".zip";
        item.area = "BENCH.FILES";
        item.crc = "0000ABCD";
        item.first_sender = "2:5020/2.0";
        item.date = "16 Dec 06:00:00";
        seal_dupe(item);
        const DupeRecordBytes record = encode_dupe(item);
        out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
}

struct Measure {
    double seconds = 0;
    long peak_kib = 0;
    uint64_t read_bytes = 0;  // rchar of the process
    int code = -1;
};

uint64_t rchar_of(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

Measure run_toss(const std::string& dir) {
    const std::string program = std::string(TESSERA_BIN_DIR) + "/tessera";
    Measure m;
    const auto begin = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execl(program.c_str(), program.c_str(), "TOSS", "-CONFIG", dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Keep the ended process until its counters are read.
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    m.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    m.read_bytes = rchar_of(pid);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.peak_kib = usage.ru_maxrss;
    m.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// Runs the toss from a small process forked when the benchmark starts. A
// toss forked from the benchmark itself would start with the benchmark's
// pages (the names and buffers of a large preparation), and those count in
// its peak memory.
class Launcher {
public:
    void start() {
        if (::pipe(request_) != 0 || ::pipe(answer_) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            ::close(request_[1]);
            ::close(answer_[0]);
            serve();
            _exit(0);
        }
        ::close(request_[0]);
        ::close(answer_[1]);
    }
    Measure run(const std::string& dir) {
        const uint32_t size = static_cast<uint32_t>(dir.size());
        Measure m;
        if (!write_all(request_[1], &size, sizeof size) || !write_all(request_[1], dir.data(), size) ||
            !read_all(answer_[0], &m, sizeof m))
            std::abort();
        return m;
    }
    ~Launcher() {
        if (pid_ <= 0) return;
        const uint32_t end = 0;
        write_all(request_[1], &end, sizeof end);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    void serve() {
        for (;;) {
            uint32_t size = 0;
            if (!read_all(request_[0], &size, sizeof size) || size == 0) return;
            std::string dir(size, '\0');
            if (!read_all(request_[0], dir.data(), size)) return;
            const Measure m = run_toss(dir);
            if (!write_all(answer_[1], &m, sizeof m)) return;
        }
    }
    static bool read_all(int fd, void* data, size_t size) {
        auto* p = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t got = ::read(fd, p, size);
            if (got <= 0) return false;
            p += got;
            size -= static_cast<size_t>(got);
        }
        return true;
    }
    static bool write_all(int fd, const void* data, size_t size) {
        const auto* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t put = ::write(fd, p, size);
            if (put <= 0) return false;
            p += put;
            size -= static_cast<size_t>(put);
        }
        return true;
    }
    int request_[2] = {-1, -1};
    int answer_[2] = {-1, -1};
    pid_t pid_ = -1;
};

Launcher launcher;

// The least a toss must do for the same inbound.
double run_reference(const std::string& dir, size_t tics) {
    const std::string inbound = dir + "/inbound";
    for (const char* sub : {"fileecho/bench", "announce", "outbound/tics"}) fs::create_directories(dir + "/" + sub);
    const auto begin = Clock::now();
    std::vector<char> buffer(file_size);
    for (size_t i = 0; i < tics; ++i) {
        const std::string file = "f" + std::to_string(i) + ".bin";
        const std::string tic = "tf" + std::to_string(i) + ".tic";
        std::string tic_text;
        {
            std::ifstream in(inbound + "/" + tic, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            tic_text = text.str();
        }
        uint32_t reg = 0xFFFFFFFF;
        {
            std::ifstream in(inbound + "/" + file, std::ios::binary);
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
                reg = crc32_update(reg, buffer.data(), static_cast<size_t>(in.gcount()));
        }
        const std::string crc = hex32(reg ^ 0xFFFFFFFF);
        if (tic_text.find(crc) == std::string::npos) std::fprintf(stderr, "reference: CRC mismatch\n");
        fs::rename(inbound + "/" + file, dir + "/fileecho/bench/" + file);
        fs::rename(inbound + "/" + tic, dir + "/announce/" + tic);
        for (int link : {3, 4}) {
            const std::string out = dir + "/outbound/tics/r" + std::to_string(i) + "_" + std::to_string(link) + ".tic";
            write_file(out, tic_text);
            std::ofstream flow(dir + "/outbound/139c000" + std::to_string(link) + ".hlo", std::ios::app);
            flow << dir << "/fileecho/bench/" << file << "\n^" << out << "\n";
        }
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// A fresh node directory for one timed run, its inbound filled and written
// out to disk first, so the run does not pay for the preparation's writeback.
// A large fileecho holds 100,000 files; "known" means an earlier toss placed
// a file there, as a node that tosses into it every few minutes would have.
enum class Kind { empty, full, receive_only, reference, large_known, large_first };
constexpr size_t large_fileecho = 100000;

std::string prepare(Kind kind, size_t tics, uint64_t& bytes, size_t size = file_size) {
    const std::string dir = make_dir();
    if (kind != Kind::reference) configure(dir, kind != Kind::receive_only);
    if (kind == Kind::large_known || kind == Kind::large_first) {
        const std::string echo = dir + "/fileecho/bench";
        fs::create_directories(echo);
        for (size_t i = 0; i < large_fileecho; ++i) {
            // Names in all three cases, as fileechos fed by many systems hold them.
            const char* forms[] = {"old", "OLD", "Old"};
            const std::string name = std::string(forms[i % 3]) + std::to_string(i) + (i % 3 == 1 ? ".ZIP" : ".zip");
            ::close(::open((echo + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        }
        if (kind == Kind::large_known) {
            fill_inbound(dir + "/inbound", 1, size, "w");
            launcher.run(dir);
        }
    }
    bytes = fill_inbound(dir + "/inbound", tics, size);
    if (kind == Kind::full) fill_dupebase(dir + "/dupes", full_dupebase);
    ::sync();
    return dir;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// One run of many TICs of small files against one of 1,000: the memory of a
// toss must not grow with the number of TICs it handles.
void many_tics_row(size_t many) {
    constexpr size_t small_size = small_file_size;
    constexpr size_t few = 1000;
    uint64_t bytes = 0;
    std::printf("toss of %zu TICs of %zu KiB files in one run (one run each)\n", many, small_size / 1024);
    std::string dir = prepare(Kind::empty, few, bytes, small_size);
    const Measure small = launcher.run(dir);
    fs::remove_all(dir);
    dir = prepare(Kind::empty, many, bytes, small_size);
    const Measure big = launcher.run(dir);
    const size_t placed = static_cast<size_t>(
        std::distance(fs::directory_iterator(dir + "/fileecho/bench"), fs::directory_iterator()));
    fs::remove_all(dir);
    dir = prepare(Kind::reference, many, bytes, small_size);
    const double reference = run_reference(dir, many);
    fs::remove_all(dir);
    std::printf("  %-34s %8.3f s  peak %7ld KiB  (exit %d)\n", (std::to_string(few) + " TICs:").c_str(), small.seconds,
                small.peak_kib, small.code);
    std::printf("  %-34s %8.3f s  peak %7ld KiB  (exit %d, %zu placed; %.2f x reference)\n",
                (std::to_string(many) + " TICs:").c_str(), big.seconds, big.peak_kib, big.code, placed,
                big.seconds / reference);
    std::printf("  %-34s %8.3f s\n", "minimal reference:", reference);
    std::printf("  peak %zu / peak %zu TICs  %5.2f  (goal <= 2)\n", many, few,
                static_cast<double>(big.peak_kib) / static_cast<double>(small.peak_kib));
}

int main(int argc, char** argv) {
    const size_t tics = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    const std::string option = argc > 2 ? argv[2] : "";
    launcher.start();
    // Each row shows as soon as it is measured.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // "many=N" sets the TICs of the one-run row (64000); "many=0" leaves it
    // out. "rounds=N" sets the rounds of the other rows (5).
    size_t big_run = 64000;
    size_t rounds = 5;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.starts_with("many=")) big_run = std::strtoul(argv[i] + 5, nullptr, 10);
        if (word.starts_with("rounds=")) rounds = std::max<size_t>(1, std::strtoul(argv[i] + 7, nullptr, 10));
    }
    if (option == "many-only") {
        many_tics_row(big_run);
        return 0;
    }
    if (option.starts_with("prepare")) {
        uint64_t bytes = 0;
        const Kind kind = option == "prepare-full" ? Kind::full : option == "prepare-large" ? Kind::large_known : Kind::empty;
        const std::string dir = prepare(kind, tics, bytes, option == "prepare-small" ? small_file_size : file_size);
        std::printf("%s\n", dir.c_str());
        return 0;
    }
    std::printf("toss of %zu TICs of %zu KiB files, one fileecho with 3 links (median of %zu runs)\n", tics,
                file_size / 1024, rounds);

    // The kinds take turns in every round, so a machine that gets slower or
    // faster meanwhile changes the ratios of a round as little as possible;
    // each figure is the median over the rounds.
    const Kind kinds[] = {Kind::empty, Kind::full, Kind::receive_only, Kind::reference, Kind::large_known,
                          Kind::large_first};
    constexpr size_t kind_count = std::size(kinds);
    uint64_t bytes = 0;
    std::string dirs[kind_count];
    std::vector<Measure> runs[kind_count];
    std::vector<double> full_ratio, toss_ratio, quiet_ratio, large_ratio, first_ratio;
    for (size_t round = 0; round < rounds; ++round) {
        double seconds[kind_count] = {};
        for (size_t k = 0; k < kind_count; ++k) {
            if (!dirs[k].empty()) fs::remove_all(dirs[k]);
            uint64_t kind_bytes = 0;
            dirs[k] = prepare(kinds[k], tics, kind_bytes);
            if (k == 0) bytes = kind_bytes;
            Measure m;
            if (kinds[k] == Kind::reference) {
                m.seconds = run_reference(dirs[k], tics);
                m.code = 0;
            } else {
                m = launcher.run(dirs[k]);
            }
            seconds[k] = m.seconds;
            runs[k].push_back(m);
        }
        full_ratio.push_back(seconds[1] / seconds[0]);
        toss_ratio.push_back(seconds[0] / seconds[3]);
        quiet_ratio.push_back(seconds[2] / seconds[3]);
        large_ratio.push_back(seconds[4] / seconds[0]);
        first_ratio.push_back(seconds[5] / seconds[0]);
    }
    auto median_measure = [](std::vector<Measure> values) {
        std::sort(values.begin(), values.end(), [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
        return values[values.size() / 2];
    };
    const Measure empty = median_measure(runs[0]);
    const Measure full = median_measure(runs[1]);
    const Measure quiet = median_measure(runs[2]);
    const double reference = median_measure(runs[3]).seconds;
    const Measure large = median_measure(runs[4]);
    const Measure first = median_measure(runs[5]);
    const std::string &empty_dir = dirs[0], &full_dir = dirs[1], &quiet_dir = dirs[2], &reference_dir = dirs[3];

    const size_t placed = static_cast<size_t>(std::distance(fs::directory_iterator(empty_dir + "/fileecho/bench"),
                                                            fs::directory_iterator()));
    std::printf("  %-34s %8.3f s  peak %7ld KiB  read %6.2f x file bytes  (exit %d, %zu placed)\n",
                "empty dupebase:", empty.seconds, empty.peak_kib,
                static_cast<double>(empty.read_bytes) / static_cast<double>(bytes), empty.code, placed);
    std::printf("  %-34s %8.3f s  peak %7ld KiB  read %6.2f x file bytes  (exit %d)\n",
                "dupebase of 60000, DUPE_LIMIT 60000:", full.seconds, full.peak_kib,
                static_cast<double>(full.read_bytes) / static_cast<double>(bytes), full.code);
    std::printf("  %-34s %8.3f s  peak %7ld KiB  read %6.2f x file bytes  (exit %d)\n",
                "empty dupebase, receive-only:", quiet.seconds, quiet.peak_kib,
                static_cast<double>(quiet.read_bytes) / static_cast<double>(bytes), quiet.code);
    std::printf("  %-34s %8.3f s\n", "minimal reference:", reference);
    std::printf("  %-34s %8.3f s  peak %7ld KiB  (exit %d; %.2f x reference)\n", "fileecho of 100000, toss before:",
                large.seconds, large.peak_kib, large.code, large.seconds / reference);
    std::printf("  %-34s %8.3f s  peak %7ld KiB  (exit %d; %.2f x reference)\n", "fileecho of 100000, first toss:",
                first.seconds, first.peak_kib, first.code, first.seconds / reference);
    std::printf("goals (medians of the ratios of each round):\n");
    std::printf("  full / empty dupebase     %5.2f  (goal <= 1.5)\n", median(full_ratio));
    // All reads of the process count here: with queueing they include the
    // flow files the outbound plug-in reads back.
    std::printf("  bytes read / file bytes   %5.2f  (goal: each file read once, about 1.0; receive-only run)\n",
                static_cast<double>(quiet.read_bytes) / static_cast<double>(bytes));
    std::printf("  toss / reference          %5.2f  (goal <= 3; receive-only %.2f)\n", median(toss_ratio),
                median(quiet_ratio));
    std::printf("  fileecho of 100000 / empty %4.2f  (goal <= 1.3; first toss there %.2f)\n", median(large_ratio),
                median(first_ratio));

    if (big_run > 0) many_tics_row(big_run);

    const bool keep = option == "keep";
    for (const auto& dir : {empty_dir, full_dir, quiet_dir, reference_dir, dirs[4], dirs[5]}) {
        if (keep)
            std::printf("kept %s\n", dir.c_str());
        else
            fs::remove_all(dir);
    }
    return 0;
}
