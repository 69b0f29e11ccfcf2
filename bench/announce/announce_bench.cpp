// The announce beside the toss: the built tessera program tosses TICS TICs
// of small files into one fileecho, then announces them into a JAM base with
// the example node's template (one message per LIMIT_MESSAGESIZE lines).
// Then the same number of TICs is tossed and announced again into the base
// that already holds the first report, to show whether the base's size
// costs anything. A smaller batch of a tenth beside it shows whether the cost
// per TIC grows with the number of TICs.
//
//   announce_bench [TICS] [keep]    default 10000 TICs; "keep" leaves the
//                                   node directory for a look
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "common/crc32.h"
#include "common/text.h"

using namespace tessera;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::make_dir;
using bench::write_file;

// Writes files numbered first to first + tics - 1, each with a TIC beside it. The number goes into
// the file name and the content, so batches stay distinct as long as the caller moves first past
// the files already made. With 10000 TICs, main asks for 0 to 999, then 1000 to 10999, then 11000
// to 20999.
void fill_inbound(const std::string& inbound, size_t first, size_t tics) {
    fs::create_directories(inbound);
    for (size_t i = first; i < first + tics; ++i) {
        // The tail of i % 500 letters varies the size: file 1234 has 17 bytes of text and 234
        // letters, 251 bytes in all.
        const std::string content = "file number " + std::to_string(i) + " " + std::string(i % 500, 'x');
        const std::string file = "f" + std::to_string(i) + ".bin";
        write_file(inbound + "/" + file, content);
        // Size and Crc come from the same string that was just written, so they agree with the
        // file. The area, the addresses and the password must match the FECHOAREA, CORE_ADDRESS
        // and NODE lines that configure writes.
        write_file(inbound + "/t" + std::to_string(i) + ".tic",
                   "Area BENCH.FILES\r\nOrigin 2:5020/2\r\nFrom 2:5020/2\r\nTo 2:5020/1\r\nFile " + file +
                       "\r\nSize " + std::to_string(content.size()) + "\r\nCrc " +
                       hex32(crc32_of(content.data(), content.size())) +
                       "\r\nDesc Benchmark file number " + std::to_string(i) +
                       "\r\nLdesc A long description of the benchmark file, long enough to be wrapped"
                       "\r\nLdesc at the margin into a second line\r\n"
                       "Path 2:5020/2 1765864800 Tue Dec 16 06:00:00 2025 UTC+0300\r\nSeenby 2:5020/2\r\nPw UPLINKPW\r\n");
    }
}

// Needs a fresh directory: copy_file throws when its target already exists or its source is
// missing. The inbound is left to fill_inbound, which runs before every toss.
void configure(const std::string& dir) {
    for (const char* sub : {"outbound", "bad", "dupes", "announce", "fileecho", "log", "plugins", "temp", "queue",
                            "template", "bases"})
        fs::create_directories(dir + "/" + sub);
    fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/bso.so", dir + "/plugins/bso.so");
    fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/vellum.so", dir + "/plugins/vellum.so");
    fs::copy_file(std::string(TESSERA_SOURCE_DIR) + "/examples/node/template/announce.tpl",
                  dir + "/template/announce.tpl");
    // The ANNOUNCE line names the base that base_bytes measures as bases/newfiles, so the two must
    // change together.
    write_file(dir + "/tessera.cfg",
               "CORE_ADDRESS 2:5020/1\nCORE_MAILER bso\nDIRECTORY_LOG log\nLOG_EVENT +!*I?\n"
               "DIRECTORY_PLUGINS " + dir + "/plugins\n"
               "DIRECTORY_INBOUND inbound\nDIRECTORY_NETMAIL temp\nDIRECTORY_OUTBOUND outbound\n"
               "DIRECTORY_OUTBOUND_TICS outbound/tics\nDIRECTORY_BAD_FILES bad\nDIRECTORY_DUPE_FILES dupes\n"
               "DIRECTORY_ANNOUNCE announce\nDIRECTORY_FILEECHO fileecho\nDIRECTORY_TEMP temp\nDIRECTORY_QUEUE queue\n"
               "DIRECTORY_TEMPLATE template\nANNOUNCE JEbases/newfiles 2:5020/1 *\nANNOUNCE_SORT AREA FILE\n"
               "DUPE_CHECK NAME AREA CRC\nDUPE_LIMIT 60000\n"
               "NODE 2:5020/2 UPLINKPW %A +A+R &H \"Uplink\"\nNODE 2:5020/3 THREEPW %A &H \"Three\"\n"
               "FECHOAREA BENCH.FILES\n PATH fileecho/bench\n GROUP A\n LINKS 2:5020/2 3\n");
}

// The code is 0 to 255 for a normal exit and 1000 plus the signal number for a killed process, so
// the two cannot be confused.
struct Run {
    double seconds = 0;
    int code = -1;
};

// Runs one phase of the program in a child process. The clock starts before the fork and stops
// once the child has been waited for, so the time includes process start and the reading of the
// configuration.
Run run(const std::string& dir, const char* phase) {
    const std::string program = std::string(TESSERA_BIN_DIR) + "/tessera";
    Run r;
    const auto begin = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // All three standard streams go to /dev/null, which keeps the program's output out of the
        // printed table and the cost of a terminal out of the timing.
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execl(program.c_str(), program.c_str(), phase, "-CONFIG", dir.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit does not flush the stdio buffers copied from the
        // parent, so a table row still waiting there is not printed twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return r;
}

// Sums the files of the message base. The error_code overload does not throw, so a file that does
// not exist yet counts as nothing and an empty base gives 0.
uint64_t base_bytes(const std::string& dir) {
    uint64_t total = 0;
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
        std::error_code ec;
        const auto size = fs::file_size(dir + "/bases/newfiles" + ext, ec);
        if (!ec) total += size;
    }
    return total;
}

// Counts the TICs in the announce directory. main calls it after the toss, when the whole batch
// should be waiting there, and after the announce, when none should be left.
size_t tics_left(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir + "/announce")) n += e.path().extension() == ".tic";
    return n;
}

// Seconds become microseconds per TIC: 2.5 s for 10000 TICs prints as 250.0. The per-TIC columns
// are what makes batches of different size comparable.
void row(const char* what, size_t tics, const Run& toss, const Run& announce, uint64_t base_before) {
    std::printf("%-30s %7zu %10.3f %10.3f %12.1f %12.1f %10.2f %12llu\n", what, tics, toss.seconds, announce.seconds,
                toss.seconds * 1e6 / static_cast<double>(tics), announce.seconds * 1e6 / static_cast<double>(tics),
                announce.seconds / toss.seconds, static_cast<unsigned long long>(base_before));
}

}  // namespace

int main(int argc, char** argv) {
    const size_t tics = argc > 1 ? std::stoul(argv[1]) : 10000;
    const bool keep = argc > 2 && std::string(argv[2]) == "keep";
    std::printf("%-30s %7s %10s %10s %12s %12s %10s %12s\n", "run", "TICs", "toss s", "announce s", "toss us/TIC",
                "ann. us/TIC", "ann./toss", "base bytes");

    struct Step {
        const char* what;
        size_t tics;
    };
    // A small batch into an empty base, a large one into an empty base, a
    // large one into the base the large one filled.
    const std::vector<Step> steps = {{"tenth, empty base", tics / 10}, {"all, empty base", tics},
                                     {"all, base already filled", tics}};
    std::string dir;
    size_t first = 0;
    bool failed = false;
    for (size_t s = 0; s < steps.size(); ++s) {
        // Only the first two steps get a new directory. The third keeps the one from the second,
        // with its filled base, so this test depends on the order of the steps.
        if (s < 2) {
            if (!dir.empty()) fs::remove_all(dir);
            dir = make_dir();
            configure(dir);
        }
        fill_inbound(dir + "/inbound", first, steps[s].tics);
        // The count also runs on across new directories, so the third step brings file names that
        // its kept directory has not seen.
        first += steps[s].tics;
        // Must be read before the announce, which adds to the base; the row shows the size the
        // announce started from.
        const uint64_t before = base_bytes(dir);
        const Run toss = run(dir, "TOSS");
        const size_t waiting = tics_left(dir);
        const Run announce = run(dir, "ANNOUNCE");
        row(steps[s].what, steps[s].tics, toss, announce, before);
        // Exit codes alone would not show a TIC that was skipped, so the counts are checked too. A
        // failed step is reported but does not stop the later ones; it only changes the exit code.
        if (toss.code != 0 || announce.code != 0 || waiting != steps[s].tics || tics_left(dir) != 0) {
            std::printf("  failed: toss %d, announce %d, %zu TICs tossed, %zu left after the announce\n", toss.code,
                        announce.code, waiting, tics_left(dir));
            failed = true;
        }
    }
    // Only the last directory can be kept, since the one from the first step is removed when the
    // second begins.
    if (keep) std::printf("node directory: %s\n", dir.c_str());
    else fs::remove_all(dir);
    return failed ? 1 : 0;
}
