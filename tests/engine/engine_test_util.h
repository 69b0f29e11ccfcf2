// Helpers of the toss engine tests: a node directory with its configuration,
// TICs with correct CRCs dropped into its inbound, runs of the built tessera
// program, and readers for the log and the files the run left behind.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/text.h"
#include "tessera/host_config.h"
#include "tests/support/binkd_peer.h"
#include "tests/support/test_support.h"

namespace tessera::engine_test {

namespace fs = std::filesystem;

inline const std::string program = std::string(TESSERA_BIN_DIR) + "/tessera";

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool exists(const std::string& path) { return fs::exists(path); }

// Splits at LF, dropping one CR before it.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// 2:5020/<node> as a list item: the node and its links are all in 2:5020.
inline AddressItem addr(uint16_t node) {
    AddressItem a;
    a.zone = 2;
    a.net = 5020;
    a.node = node;
    a.valid = 1;
    return a;
}

inline std::string crc_of(const std::string& content) { return hex32(crc32_of(content.data(), content.size())); }

// Names of the regular files of a directory (not recursive), sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A TIC to drop into the inbound; the content gives size and CRC unless
// they are set by hand.
struct Tic {
    std::string area = "TEST.FILES";
    std::string file = "hello.zip";
    std::string content = "hello world\n";
    std::string from = "2:5020/2";
    std::string origin = "2:5020/2";
    std::string pw = "UPLINKPW";
    std::string crc;   // empty: the content's CRC
    std::string size;  // empty: the content's size
    std::string replaces;
    std::vector<std::string> seenby;
    std::vector<std::string> extra;  // further lines as they stand

    std::string text() const {
        std::string t = "Area " + area + "\r\n";
        if (!origin.empty()) t += "Origin " + origin + "\r\n";
        if (!from.empty()) t += "From " + from + "\r\n";
        t += "To 2:5020/1\r\nFile " + file + "\r\n";
        if (!replaces.empty()) t += "Replaces " + replaces + "\r\n";
        t += "Size " + (size.empty() ? std::to_string(content.size()) : size) + "\r\n";
        t += "Crc " + (crc.empty() ? crc_of(content) : crc) + "\r\n";
        t += "Desc A file for the test\r\n";
        t += "Path 2:5020/2 1765864800 Tue Dec 16 06:00:00 2025 UTC+0300\r\n";
        for (const auto& s : seenby) t += "Seenby " + s + "\r\n";
        for (const auto& line : extra) t += line + "\r\n";
        if (!pw.empty()) t += "Pw " + pw + "\r\n";
        return t;
    }
};

struct RunResult {
    int code = -1;
    std::string console;
};

// Runs the built program with `args` (the program's path is put first),
// as the user `uid` when it is not -1; the console goes to `console`.
inline RunResult run_program(const std::vector<std::string>& args, const std::string& console, int uid = -1) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int null_in = open("/dev/null", O_RDONLY);
        if (fd < 0 || null_in < 0) _exit(127);
        dup2(null_in, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (uid >= 0 && (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0)) _exit(126);
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    RunResult r;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid) r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    r.console = read_file(console);
    return r;
}

// The words the program takes from its command line anywhere in it; a node
// directory must not contain them by chance.
inline const std::vector<std::string> command_words = {"SCAN", "ANNOUNCE", "TOSS", "HELP", "FERRET", "FWDCLEAN"};

// A node 2:5020/1 with three links 2:5020/2 (uplink, may replace), /3 and /4
// and the fileecho TEST.FILES linked to all three.
class Node {
public:
    Node() {
        for (;;) {
            std::string pattern = "/tmp/tessera-engine-XXXXXX";
            dir_ = mkdtemp(pattern.data());
            const std::string upper = upper_text(dir_);
            if (std::none_of(command_words.begin(), command_words.end(),
                             [&](const std::string& w) { return upper.find(w) != std::string::npos; }))
                break;
            fs::remove_all(dir_);
        }
        for (const char* sub : {"inbound", "outbound", "bad", "dupes", "announce", "fileecho", "log", "plugins",
                                "temp", "queue"})
            fs::create_directories(dir_ + "/" + sub);
        fs::copy_file(std::string(TESSERA_PLUGIN_DIR) + "/bso.so", dir_ + "/plugins/bso.so");
    }
    ~Node() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const std::string& dir() const { return dir_; }
    std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

    // The parts of the configuration that tests change.
    struct Settings {
        std::string mailer = "CORE_MAILER bso";
        std::string tics_dir = "outbound/tics";
        std::string waitfile = "0";
        std::string dupe = "DUPE_CHECK NAME AREA CRC\nDUPE_LIMIT 1024";
        std::string links = "LINKS 2:5020/2 3 4";
        std::string fileecho_flags;
        std::string extra;
        std::string uplink_flags = "+A+R+L100";
        std::string address = "2:5020/1";
    };

    void configure(const Settings& s) {
        std::string text = "CORE_ADDRESS " + s.address + "\nCORE_ZONE 2\n" + s.mailer + "\n" +
                           "DIRECTORY_LOG log\nLOG_EVENT ~\nDIRECTORY_PLUGINS " + dir_ + "/plugins\n"
                           "DIRECTORY_INBOUND inbound\nDIRECTORY_NETMAIL temp\nDIRECTORY_OUTBOUND outbound\n"
                           "DIRECTORY_OUTBOUND_TICS " + s.tics_dir + "\n"
                           "DIRECTORY_BAD_FILES bad\nDIRECTORY_DUPE_FILES dupes\nDIRECTORY_ANNOUNCE announce\n"
                           "DIRECTORY_FILEECHO fileecho\nDIRECTORY_TEMP temp\nDIRECTORY_QUEUE queue\n"
                           "LIMIT_WAITFILE " + s.waitfile + "\n" + s.dupe + "\n"
                           "NODE_DEFAULTFLAGS +L10+N\n"
                           "NODE 2:5020/2 UPLINKPW %A " + s.uplink_flags + " &H \"Ivan Uplink\"\n"
                           "NODE 2:5020/3 THREEPW %A +L10 &H \"Three\"\n"
                           "NODE 2:5020/4 FOURPW %A +L10 &C \"Four\"\n"
                           "NODE 2:5020/5 FIVEPW %A +L10 &H \"Five\"\n" +
                           s.extra + "\n"
                           "FECHOAREA TEST.FILES\n DESC \"Files for tests\"\n PATH fileecho/test.files\n GROUP A\n " +
                           s.links + "\n" + (s.fileecho_flags.empty() ? "" : " FLAGS " + s.fileecho_flags + "\n");
        write_file(dir_ + "/tessera.cfg", text);
    }
    void configure() { configure(Settings{}); }

    // Writes the TIC and, unless `with_file` is false, its file into the inbound.
    void drop(const std::string& tic_name, const Tic& tic, bool with_file = true) {
        if (with_file) write_file(dir_ + "/inbound/" + tic.file, tic.content);
        write_file(dir_ + "/inbound/" + tic_name, tic.text());
    }

    RunResult run(const std::vector<std::string>& words = {"TOSS"}) const {
        std::vector<std::string> args = words;
        args.push_back("-CONFIG");
        args.push_back(dir_);
        return run_program(args, dir_ + "/console.txt");
    }

    std::string log_text() const { return read_file(dir_ + "/log/tessera.log"); }

    // Log messages: mark and text, time stamp removed.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> messages;
        for (const auto& line : split_lines(log_text())) {
            if (line.size() >= 19 && line.compare(17, 2, "  ") == 0) messages.push_back(line.substr(0, 1) + line.substr(19));
        }
        return messages;
    }
    bool logged(const std::string& message) const {
        const auto m = log_messages();
        return std::find(m.begin(), m.end(), message) != m.end();
    }
    // Messages that start with `prefix`.
    std::vector<std::string> logged_starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& m : log_messages()) {
            if (m.rfind(prefix, 0) == 0) found.push_back(m);
        }
        return found;
    }

private:
    std::string dir_;
};

// The lines of a flow file of the node's outbound, e.g. "139c0003.hlo".
inline std::vector<std::string> flow_lines(const Node& node, const std::string& flow) {
    return split_lines(read_file(node / ("outbound/" + flow)));
}

// One binkd session on loopback: A's binkd serves, B's polls A once and
// ends. `error` is empty when the session ran to its end; `logs` holds both
// binkd logs for failure messages.
struct BinkdPoll {
    std::string error;
    std::string logs;
};

inline BinkdPoll binkd_poll(const Node& a, const std::string& a_address, const Node& b, const std::string& b_address) {
    BinkdPoll result;
    const int port_a = test::free_loopback_port();
    const int port_b = test::free_loopback_port();
    if (port_a <= 0 || port_b <= 0) {
        result.error = "no free loopback port";
        return result;
    }
    write_file(a / "binkd.cfg",
               test::binkd_config({a.dir(), a / "outbound", a / "inbound"}, a_address, port_a, b_address, "-"));
    write_file(b / "binkd.cfg", test::binkd_config({b.dir(), b / "outbound", b / "inbound"}, b_address, port_b,
                                                   a_address, "127.0.0.1:" + std::to_string(port_a)));
    const pid_t server = test::start_program("binkd", {"-s", a / "binkd.cfg"}, a / "binkd-console.txt").pid;
    if (server <= 0) {
        result.error = "binkd did not start";
        return result;
    }
    const auto deadline = test::Clock::now() + std::chrono::seconds(60);
    if (!test::wait_for_port(port_a, deadline)) {
        test::stop_process(server);
        result.error = "binkd did not listen: " + read_file(a / "binkd-console.txt");
        return result;
    }
    const pid_t client =
        test::start_program("binkd", {"-p", "-P", a_address, b / "binkd.cfg"}, b / "binkd-console.txt").pid;
    const bool ended = test::wait_for_exit(client, deadline);
    const bool stopped = test::stop_process(server);
    result.logs = "\n--- A ---\n" + read_file(a / "binkd.log") + "\n--- B ---\n" + read_file(b / "binkd.log");
    if (!ended) result.error = "the polling binkd did not finish";
    else if (!stopped) result.error = "binkd did not stop";
    return result;
}

}  // namespace tessera::engine_test
