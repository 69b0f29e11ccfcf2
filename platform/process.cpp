// External programs: an argument vector handed to execvp, never a command
// line for a shell, so no argument can change what runs.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "platform/internal.h"

namespace tessera::platform {

namespace {

using Clock = std::chrono::steady_clock;

bool is_executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(char* const* argv, int input_fd, const char* directory, int report_fd) {
    // The parent may be inside a break_disable() section; the program must
    // start with no signal blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A group of its own, so that a time limit ends the program together
    // with whatever it started.
    ::setpgid(0, 0);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(input_fd >= 0 ? input_fd : null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        if (null_fd > STDERR_FILENO) ::close(null_fd);
    }
    if (directory != nullptr && ::chdir(directory) != 0) {
        int error = errno;
        ssize_t ignored = ::write(report_fd, &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::execvp(argv[0], argv);
    int error = errno;
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

bool reap(pid_t pid, int& status) {
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid;
}

// Waits for the end of `pid` until `deadline`; false when the deadline came
// first (the process is still running then).
bool reap_until(pid_t pid, int& status, Clock::time_point deadline) {
#ifdef SYS_pidfd_open
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            pollfd ready{pidfd, POLLIN, 0};
            const int got = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
            if (got > 0) {
                ::close(pidfd);
                return reap(pid, status);
            }
        }
        ::close(pidfd);
        return ::waitpid(pid, &status, WNOHANG) == pid;
    }
#endif
    // Without process descriptors: look every few milliseconds.
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) return true;
        if (waited < 0 && errno != EINTR) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

ProgramEnd run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    ProgramEnd end;
    if (argv.empty() || argv[0].empty()) {
        set_error(EINVAL);
        return end;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int input_fd = -1;
    if (!options.input.empty()) {
        do {
            input_fd = ::open(options.input.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        } while (input_fd < 0 && errno == EINTR);
        if (input_fd < 0) {
            set_error(errno);
            return end;
        }
    }
    // The child reports a failed exec through this pipe; a successful exec
    // closes it (O_CLOEXEC) and the parent reads the end of file.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        set_error(errno);
        if (input_fd >= 0) ::close(input_fd);
        return end;
    }
    const char* directory = options.directory.empty() ? nullptr : options.directory.c_str();
    const auto started = Clock::now();
    pid_t pid = ::fork();
    if (pid < 0) {
        set_error(errno);
        ::close(report[0]);
        ::close(report[1]);
        if (input_fd >= 0) ::close(input_fd);
        return end;
    }
    if (pid == 0) exec_child(args.data(), input_fd, directory, report[1]);
    // Also from this side, so the group exists whichever process runs first.
    ::setpgid(pid, pid);
    ::close(report[1]);
    if (input_fd >= 0) ::close(input_fd);
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);

    int status = 0;
    bool ended = true;
    if (options.time_limit.count() > 0) {
        ended = reap_until(pid, status, started + options.time_limit);
        if (!ended) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
    }
    if (!ended || options.time_limit.count() <= 0) {
        if (!reap(pid, status)) {
            set_error(errno);
            return end;
        }
    }
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        set_error(exec_error);
        return end;
    }
    if (!ended) {
        end.how = ProgramEnd::How::timed_out;
        set_error(ETIMEDOUT);
    } else if (WIFEXITED(status)) {
        end.how = ProgramEnd::How::exited;
        end.status = WEXITSTATUS(status);
    } else {
        end.how = ProgramEnd::How::signalled;
        end.status = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        set_error(EINTR);
    }
    return end;
}

int run_program(const std::vector<std::string>& argv) {
    const ProgramEnd end = run_program(argv, ProgramOptions{});
    return end.how == ProgramEnd::How::exited ? end.status : -1;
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
