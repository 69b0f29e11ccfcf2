// Plumbing shared by the test suites: temporary directories, whole-file reads
// and writes, the log read back as messages, runs of a built program with
// its console captured, and reproducible random input.
#pragma once
#include <sys/types.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/log.h"
#include "tessera/host_config.h"
#include "tessera/plugin.h"

namespace tessera::test {

// A fresh directory "<parent>/tessera-<tag>-XXXXXX", removed with its contents
// (write bits given back first) when the object goes.
class TempDir {
public:
    // `required`: a directory that cannot be made throws; otherwise ok() says so.
    explicit TempDir(const std::string& parent = "/tmp", const std::string& tag = "test", bool required = true);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes "<parent>/tessera-<tag>-XXXXXX"; empty when that fails.
std::string make_temp_dir(const std::string& parent = "/tmp", const std::string& tag = "test");

// Removes a tree, even one whose write bits a test took away; never throws.
void remove_tree(const std::string& path);

// The whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Writes `content` as the whole file, making missing parent directories.
void write_file(const std::string& path, const std::string& content);

bool file_exists(const std::string& path);

// Splits at LF, dropping one CR before it; no empty last line for a final LF.
std::vector<std::string> split_lines(const std::string& text);

// Splits at CR LF; `complete` turns false when text is left without one.
std::vector<std::string> crlf_lines(const std::string& text, bool& complete);

// A log on <dir>/tessera.log, open, with every mark let through.
FileLog open_test_log(const std::string& dir);

// A services table whose log lines go into `log`, as the host hands it to
// every plug-in it loads.
class TestServices {
public:
    explicit TestServices(Log& log);
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;
    const HostServices* table() const { return &table_; }
    // Hands the table to a loaded module through its "tessera_services" export;
    // false when the module has none.
    bool hand_to(void* module) const;

private:
    Log& log_;
    HostServices table_;
};

// The messages of a log text: each "<mark> dd Mmm hh:mm:ss  <text>" line as
// mark followed by text; other lines are left out.
std::vector<std::string> log_messages_in(const std::string& text);

// The messages of the log file at `path`.
std::vector<std::string> log_messages(const std::string& path);

// The messages of a log's file.
std::vector<std::string> log_messages(const FileLog& log);

// True when `message` is one of `messages`.
bool has_message(const std::vector<std::string>& messages, const std::string& message);

// A started program; its console (stdout and stderr) goes to a file.
struct Process {
    pid_t pid = -1;
    std::string console_path;

    // The exit code; 1000 + signal number when killed; -1 when not started.
    int wait();
};

struct RunResult {
    int code = -1;
    std::string console;
};

// Starts `exe` (a bare name is looked up in PATH) with `args`, stdin on
// /dev/null and the console in `console_path`. The environment is the test's own without TESSERA (which
// would move the configuration directory), plus `env`.
Process start_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& console_path, const std::map<std::string, std::string>& env = {});

// start_program, then waits and reads the console back.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& console_path, const std::map<std::string, std::string>& env = {});

// `length` random bytes, every value 0..255 possible.
std::string random_bytes(std::mt19937& engine, size_t length);

// `length` random characters drawn from `alphabet` (not empty).
std::string random_text(std::mt19937& engine, size_t length, const std::string& alphabet);

}  // namespace tessera::test
