// External programs: an argument vector handed to execvp, never a command
// line for a shell, so no argument can change what runs.
#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/internal.h"

namespace tessera::platform {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(char* const* argv, int report_fd) {
    // The parent may be inside a break_disable() section; the program must
    // start with no signal blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) ::close(null_fd);
    }
    ::execvp(argv[0], argv);
    int error = errno;
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

int run_program(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) {
        set_error(EINVAL);
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec
    // closes it (O_CLOEXEC) and the parent reads the end of file.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        set_error(errno);
        return -1;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        set_error(errno);
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (pid == 0) exec_child(args.data(), report[1]);
    ::close(report[1]);
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        set_error(errno);
        return -1;
    }
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        set_error(exec_error);
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    set_error(EINTR);
    return -1;
}

bool program_exists(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return is_executable_file(program);
    std::string path = [] {
        const char* value = ::getenv("PATH");
        return std::string(value ? value : "/usr/local/bin:/usr/bin:/bin");
    }();
    size_t start = 0;
    for (;;) {
        size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty PATH element means the current directory.
        if (is_executable_file(join_path(dir.empty() ? "." : dir, program))) return true;
        if (colon == std::string::npos) return false;
        start = colon + 1;
    }
}

int current_process_id() { return static_cast<int>(::getpid()); }

bool process_exists(int pid) {
    if (pid <= 0) return false;
    // EPERM: the process is there but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace tessera::platform
