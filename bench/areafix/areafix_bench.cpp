// One request of 500 "+AREA" lines against 5,000 fileechos with 50 links
// each, through the built program: the time of the SCAN run beside the time
// of a run that only reads the configuration. The request should cost at
// most three such reads, and the configuration file is rewritten once.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
// request_msg divides fileechos by request_lines to spread the request: 5000 / 500 asks for every
// tenth area. With fewer areas than lines the step would be 0 and every line would name the same
// area.
constexpr int fileechos = 5000;
constexpr int links = 50;
constexpr int request_lines = 500;

void write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Runs the program with the given words followed by -CONFIG and the directory; with no words it
// gets the configuration alone. The time covers the whole process, from before the fork until the
// wait returns.
double run_seconds(const std::string& dir, const std::vector<std::string>& words) {
    const std::string program = std::string(TESSERA_BIN_DIR) + "/tessera";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        std::vector<std::string> args{program};
        args.insert(args.end(), words.begin(), words.end());
        args.push_back("-CONFIG");
        args.push_back(dir);
        std::vector<char*> argv;
        // The pointers refer into the strings of args, so args must be complete before this loop:
        // a later push_back could move the strings and leave the pointers dangling.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A failed run is only reported and its time still returned. The number is the raw wait
    // status, so an exit code of 1 shows as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  (the run ended with status %d)\n", status);
    return seconds;
}

// Builds a stored FidoNet message: a 190-byte header, the text with lines ended by a carriage
// return, and a closing zero byte.
std::string request_msg() {
    std::string header(190, '\0');
    // Replaces as many bytes as it writes, so the header keeps its length and the untouched zeros
    // end each text field.
    auto put = [&](size_t at, const std::string& s) { header.replace(at, s.size(), s); };
    // Stores the low byte first: 5020 is 0x139C and becomes 9C 13.
    auto put16 = [&](size_t at, unsigned v) {
        header[at] = static_cast<char>(v & 0xFF);
        header[at + 1] = static_cast<char>(v >> 8);
    };
    put(0, "Bench Link");
    put(36, "Tessera");
    // The password sits in the subject field and must equal the one on the NODE line for
    // 2:5020/9999 in main.
    put(72, "BENCHPW");
    put(144, "16 Dec 26  10:00:00");
    put16(166, 1);
    put16(168, 9999);
    put16(172, 5020);
    put16(174, 5020);
    std::string body = "\x01INTL 2:5020/1 2:5020/9999\r";
    // Gives BENCH.AREA.0, 10, 20 and so on up to 4990, all of which main defines.
    for (int n = 0; n < request_lines; ++n) body += "+BENCH.AREA." + std::to_string(n * (fileechos / request_lines)) + "\r";
    body += "--- bench\r";
    // The zero byte needs this constructor, because appending the literal "\0" would add nothing.
    return header + body + std::string(1, '\0');
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "tessera-areafix-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const std::string dir = pattern;
    for (const char* sub : {"netmail", "log", "temp", "plugins", "template", "fileecho"}) fs::create_directories(dir + "/" + sub);
    fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/vellum.so", dir + "/plugins/vellum.so");
    write(dir + "/template/areafix.tpl", "@head Result:\n@item  @area@ @status@\n");

    // The requesting node 2:5020/9999 is in no LINKS list below, so each line of the request asks
    // for a link that is not there yet.
    std::string config = "CORE_ADDRESS 2:5020/1\nCORE_ZONE 2\nDIRECTORY_LOG log\nLOG_EVENT +!\nDIRECTORY_PLUGINS " + dir +
                         "/plugins\nDIRECTORY_NETMAIL netmail\nDIRECTORY_TEMP temp\nDIRECTORY_TEMPLATE template\n"
                         "DIRECTORY_FILEECHO fileecho\nSCAN_AREAFIXNAME TESSERA\n"
                         "NODE 2:5020/9999 BENCHPW %A +L10\n";
    for (int k = 1; k <= links; ++k) config += "NODE 2:5021/" + std::to_string(k) + " PW" + std::to_string(k) + " %A\n";
    std::string list;
    // Only the first link carries its full address; the rest are bare node numbers, as in "
    // 2:5021/1 2 3".
    for (int k = 1; k <= links; ++k) list += (k == 1 ? " 2:5021/" : " ") + std::to_string(k);
    for (int n = 0; n < fileechos; ++n) {
        config += "\nFECHOAREA BENCH.AREA." + std::to_string(n) + "\n DESC \"Area " + std::to_string(n) +
                  "\"\n PATH fileecho/a\n GROUP A\n LINKS" + list + "\n";
    }
    write(dir + "/tessera.cfg", config);
    write(dir + "/netmail/1.msg", request_msg());

    std::printf("areafix request of %d \"+AREA\" lines, %d fileechos x %d links (%zu KB configuration)\n",
                request_lines, fileechos, links, config.size() / 1024);
    // Both plain runs come before SCAN, so they read the configuration as generated. Taking the
    // smaller drops a slow first run with cold caches.
    const double read_once = run_seconds(dir, {});
    const double read_again = run_seconds(dir, {});
    const double read = std::min(read_once, read_again);
    // Taken just before SCAN, so a changed time can only come from that run.
    const auto before = fs::last_write_time(dir + "/tessera.cfg");
    const double scan = run_seconds(dir, {"SCAN"});
    const bool rewritten = fs::last_write_time(dir + "/tessera.cfg") != before;
    // SCAN reads the configuration too, so one read is taken off. With a read of 0.2 s and a scan
    // of 0.5 s the request costs 0.3 s, or 1.5 reads.
    const double request = scan - read;
    std::printf("  run that reads the configuration: %8.3f s\n", read);
    std::printf("  run with SCAN and the request:    %8.3f s\n", scan);
    std::printf("  the request itself:               %8.3f s = %.2f configuration reads (goal: at most 3)\n", request,
                request / read);
    std::printf("  configuration rewritten: %s; request left in the netmail: %s\n", rewritten ? "yes" : "no",
                fs::exists(dir + "/netmail/1.msg") ? "yes" : "no");
    fs::remove_all(dir);
    return 0;
}
