/*
 * Gives the test suites files, logs and child processes to work with. Temporary directories are
 * made and removed through the same two free functions that tests can call directly. Log checks
 * read the file back, split it into lines and cut out the time stamps, so tests can compare
 * messages without knowing the clock. Programs are started with fork and exec, and their console
 * goes to a file that is read once they have ended.
 */
#include "tests/support/test_support.h"

#include "platform/module.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tessera::test {

namespace fs = std::filesystem;

std::string make_temp_dir(const std::string& parent, const std::string& tag) {
    // mkdtemp() replaces the six X in place, so the string needs to be writable and afterwards
    // holds the real name.
    std::string pattern = parent + "/tessera-" + tag + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

void remove_tree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code ignored;
        // The owner's rights are restored on an entry before the iterator steps into it; otherwise
        // a locked directory could be neither listed nor emptied.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path, ec);
}

TempDir::TempDir(const std::string& parent, const std::string& tag, bool required)
    : path_(make_temp_dir(parent, tag)) {
    // An empty path is the sign of failure, and remove_tree() ignores it, so the destructor needs
    // no check of its own.
    if (path_.empty() && required) throw std::runtime_error("cannot make a temporary directory in " + parent);
}

TempDir::~TempDir() { remove_tree(path_); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // A missing file and an empty one both give an empty string, so a caller that must tell them
    // apart needs file_exists().
    all << in.rdbuf();
    return all.str();
}

void write_file(const std::string& path, const std::string& content) {
    const fs::path parent = fs::path(path).parent_path();
    std::error_code ignored;
    if (!parent.empty()) fs::create_directories(parent, ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\r\n\nb" gives "a", "" and "b": empty lines inside the text are kept.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> crlf_lines(const std::string& text, bool& complete) {
    std::vector<std::string> lines;
    complete = true;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        // The unfinished rest is not returned: "a\r\nb" gives just "a" and sets complete to false.
        if (end == std::string::npos) {
            complete = false;
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

FileLog open_test_log(const std::string& dir) {
    return FileLog(dir + "/tessera.log", "~");
}

TestServices::TestServices(Log& log) : log_(log) {
    // The table points back at this object, which is why it cannot be copied and must outlive
    // every module that may still log through it.
    table_.context = this;
    // A lambda without captures converts to the plain function pointer the table needs; the object
    // comes back through context. The text is taken by length and needs no closing NUL.
    table_.log = [](void* context, char severity, const char* text, size_t length) {
        static_cast<TestServices*>(context)->log_.write(std::string(1, severity) + std::string(text, length));
    };
}

bool TestServices::hand_to(void* module) const {
    auto init = reinterpret_cast<ServicesFn>(platform::module_symbol(module, "tessera_services"));
    if (init == nullptr) return false;
    init(&table_);
    return true;
}

std::vector<std::string> log_messages_in(const std::string& text) {
    std::vector<std::string> messages;
    // Counted from 0, the stamp fills 2 to 16, the blanks are 17 and 18, and the text starts at
    // 19. A line of exactly 19 characters is a message with empty text and gives its mark alone.
    for (const std::string& line : split_lines(text)) {
        // Mark, blank, "dd Mmm hh:mm:ss", two blanks, text from column 20.
        if (line.size() >= 19 && line.compare(17, 2, "  ") == 0) messages.push_back(line.substr(0, 1) + line.substr(19));
    }
    return messages;
}

std::vector<std::string> log_messages(const std::string& path) { return log_messages_in(read_file(path)); }

std::vector<std::string> log_messages(const FileLog& log) { return log_messages(log.path()); }

bool has_message(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

int Process::wait() {
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Exit codes end at 255, so the two ranges cannot meet: a program killed by signal 9 gives
    // 1009.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

Process start_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& console_path, const std::map<std::string, std::string>& env) {
    // Everything the child needs is built before the fork.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // rfind() from position 0 tests only the start of the entry, and the "=" keeps variables
        // whose names merely begin with TESSERA.
        if (entry.rfind("TESSERA=", 0) != 0) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers lead into the strings of env_text, so that vector must not change from here
    // until the exec.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_text{exe};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    Process p;
    p.console_path = console_path;
    // When fork fails, pid is -1 and wait() returns -1 without waiting.
    p.pid = ::fork();
    if (p.pid == 0) {
        const int fd = ::open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null_in = ::open("/dev/null", O_RDONLY);
        // _exit() skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be written twice. A failed exec ends with 127 as well.
        if (fd < 0 || null_in < 0) ::_exit(127);
        ::dup2(null_in, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execvpe(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return p;
}

RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& console_path, const std::map<std::string, std::string>& env) {
    Process p = start_program(exe, args, console_path, env);
    RunResult r;
    r.code = p.wait();
    // Read only after the wait, when the program has finished writing.
    r.console = read_file(console_path);
    return r;
}

std::string random_bytes(std::mt19937& engine, size_t length) {
    // The distribution is over int because the standard does not allow char types there. The
    // engine is advanced by reference, so the same seed and the same calls give the same bytes.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(byte(engine));
    return text;
}

std::string random_text(std::mt19937& engine, size_t length, const std::string& alphabet) {
    // Both bounds are included, hence the -1: "ab" draws 0 or 1. With an empty alphabet the
    // subtraction would wrap round to the largest size_t.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string text(length, '\0');
    for (char& c : text) c = alphabet[pick(engine)];
    return text;
}

}  // namespace tessera::test
