// Processes and signals: the instance lock between processes, deferred
// interruption, programs run without a shell, and the fault handlers.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <new>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform_test_util.h"

namespace tessera::platform {
namespace {

using testing::read_file;
using testing::run_in_child;
using testing::TempDir;
using testing::write_file;

// Exit codes lie between 0 and 255, so -1 is free to mean that the child was ended by a signal.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Exit code of a child that tries the lock once.
int try_lock_in_child(const std::string& dir) {
    // A separate process is needed because the process that holds the lock gets taken again. The
    // LockResult travels back as the exit code.
    return exit_code(run_in_child([&] { ::_exit(static_cast<int>(take_instance_lock(dir))); }));
}

TEST(InstanceLock, SecondTakerRefusedUntilHolderEnds) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // The ready pipe brings the holder's result to the parent, and the release pipe keeps the
    // holder alive until the parent has finished its checks.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // Squeezed into one char so that the result crosses the pipe as a single byte.
        char result = static_cast<char>(take_instance_lock(dir.path()));
        (void)!::write(ready[1], &result, 1);
        char c;
        (void)!::read(release[0], &c, 1);  // hold until the parent closes the pipe
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char taken = -1;
    // Blocks until the holder has tried the lock; without this wait the next child could get there
    // first.
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, static_cast<char>(LockResult::taken));

    EXPECT_EQ(try_lock_in_child(dir.path()), static_cast<int>(LockResult::held_by_other));
    // Another configuration directory is another node: not refused.
    TempDir other;
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(try_lock_in_child(other.path()), static_cast<int>(LockResult::taken));

    ::close(release[1]);
    int status;
    // Closing the release pipe ends the holder's read. Waiting for its exit makes sure the lock is
    // gone before the next attempt.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ::close(ready[0]);
    EXPECT_EQ(try_lock_in_child(dir.path()), static_cast<int>(LockResult::taken));
    // The file stays behind after its holders have ended, so its mere presence does not mean that
    // the lock is held.
    EXPECT_TRUE(exists(dir / "tessera.lck"));
}

TEST(InstanceLock, SameProcessAgainIsTakenAndMissingDirectoryIsError) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // Each step has its own exit code, so a failure tells which one went wrong.
    int status = run_in_child([&] {
        if (take_instance_lock(dir.path()) != LockResult::taken) ::_exit(1);
        if (take_instance_lock(dir.path()) != LockResult::taken) ::_exit(2);
        if (take_instance_lock(dir / "missing") != LockResult::error) ::_exit(3);
        if (last_error() != ENOENT) ::_exit(4);
    });
    EXPECT_EQ(exit_code(status), 0);
}

TEST(Break, SignalWaitsForEnableAndNestingHolds) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string marks = dir / "marks";
    int status = run_in_child([&] {
        // The marks go out through write() with no buffer between, because a process killed by a
        // signal would lose buffered text.
        int fd = ::open(marks.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        break_disable();
        break_disable();
        ::raise(SIGTERM);
        (void)!::write(fd, "a", 1);  // still alive: the signal waits
        break_enable();              // inner end: still blocked
        (void)!::write(fd, "b", 1);
        if (break_enabled()) (void)!::write(fd, "!", 1);
        // The count drops from 1 to 0 and the waiting SIGTERM ends the process inside this call,
        // so "c" is not written and the file holds just "ab".
        break_enable();  // the signal is delivered here
        (void)!::write(fd, "c", 1);
        ::_exit(0);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(testing::read_file(marks), "ab");
}

TEST(Break, ExtraEnableDoesNotUnderflow) {
    int status = run_in_child([] {
        // If the count went to -1 here, the following break_disable() would only bring it back to
        // 0 and leave signals enabled; the child would then exit with 2.
        break_enable();  // unbalanced: ignored
        if (!break_enabled()) ::_exit(1);
        break_disable();
        if (break_enabled()) ::_exit(2);
        ::raise(SIGINT);
        ::_exit(3);  // reached: SIGINT must wait
    });
    EXPECT_EQ(exit_code(status), 3);
}

TEST(RunProgram, HostileArgumentStaysOneArgument) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string names[] = {
        "a; touch pwned",
        "b $(touch pwned) c",
        "`touch pwned`",
        "d && touch pwned | cat > x",
        "-n",  // not read as an option by touch because of "--"
    };
    for (const auto& name : names) {
        // The arguments reach touch without a shell in between, so semicolons, backquotes and "$(
        // )" are ordinary letters of a file name.
        EXPECT_EQ(run_program({"touch", "--", dir / name}), 0) << name;
        EXPECT_TRUE(exists(dir / name)) << name;
    }
    EXPECT_FALSE(exists(dir / "pwned"));
    // A command run by a shell would work in the current directory, so that place is checked as
    // well.
    EXPECT_FALSE(exists("pwned"));
    // Exactly one file for each name: an argument split at its spaces would have made more.
    EXPECT_EQ(find_files(dir.path() + "/*").size(), std::size(names));
}

TEST(RunProgram, ExitCodesAndStartFailures) {
    struct Case {
        std::vector<std::string> argv;
        int expected;
        int error;  // last_error() when expected is -1
    };
    // A result of -1 covers both a program ended by a signal and one that did not start;
    // last_error() tells them apart. Running a directory gives EACCES, and an empty command or
    // program name gives EINVAL before anything is started.
    const Case cases[] = {
        {{"true"}, 0, 0},
        {{"false"}, 1, 0},
        {{"sh", "-c", "exit 7"}, 7, 0},
        {{"sh", "-c", "exit 127"}, 127, 0},  // a program's own 127 is no start failure
        {{"sh", "-c", "kill -TERM $$"}, -1, 0},
        {{"no-such-program-tessera"}, -1, ENOENT},
        {{"/no/such/program"}, -1, ENOENT},
        {{"/etc"}, -1, EACCES},
        {{}, -1, EINVAL},
        {{""}, -1, EINVAL},
    };
    for (const auto& c : cases) {
        std::string text = c.argv.empty() ? "(empty)" : c.argv[0] + (c.argv.size() > 2 ? " " + c.argv[2] : "");
        clear_error();
        EXPECT_EQ(run_program(c.argv), c.expected) << text;
        // An error of 0 in the table means that last_error() is not checked for that case.
        if (c.error != 0) {
            EXPECT_EQ(last_error(), c.error) << text;
        }
    }
}

TEST(RunProgram, StandardStreamsAreNullAndNoSignalStaysBlocked) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // stdin is /dev/null: "read" ends at once instead of waiting.
    EXPECT_EQ(run_program({"sh", "-c", "read x; test -z \"$x\" && test \"$(readlink /proc/self/fd/0)\" = /dev/null"}), 0);
    // Asks for the descriptors of $$, the shell itself. Inside "$( )" the process called self is
    // readlink, whose output is the shell's own pipe and not /dev/null.
    EXPECT_EQ(run_program({"sh", "-c", "test \"$(readlink /proc/$$/fd/1)\" = /dev/null && "
                                        "test \"$(readlink /proc/$$/fd/2)\" = /dev/null"}), 0);
    // A program started inside a break_disable() section can be interrupted.
    break_disable();
    // If the program inherited the blocked signal, its kill would stay pending and the shell would
    // go on to exit 3. The result -1 shows that the signal got through.
    int result = run_program({"sh", "-c", "kill -TERM $$; exit 3"});
    break_enable();
    EXPECT_EQ(result, -1);
}

TEST(RunProgram, InputDirectoryAndTimeLimit) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    write_file(dir / "in.txt", "from the file\n");
    ASSERT_TRUE(make_directory(dir / "work"));
    using How = ProgramEnd::How;
    // The directory is handed over as "$1" and not pasted into the script, so its characters need
    // no quoting; the extra "sh" fills $0. Exit status 0 means that both the input line and the
    // working directory were right.
    ProgramEnd end = run_program({"sh", "-c", "read x; test \"$x\" = 'from the file' && test \"$(pwd)\" = \"$1\"", "sh",
                                  dir / "work"},
                                 {.input = dir / "in.txt", .directory = dir / "work"});
    EXPECT_EQ(end.how, How::exited);
    EXPECT_EQ(end.status, 0);

    clear_error();
    // A missing input file, like a missing directory below, counts as a program that did not
    // start, not as one that failed.
    end = run_program({"true"}, {.input = dir / "missing"});
    EXPECT_EQ(end.how, How::not_started);
    EXPECT_EQ(last_error(), ENOENT);
    end = run_program({"true"}, {.directory = dir / "missing"});
    EXPECT_EQ(end.how, How::not_started);
    EXPECT_EQ(last_error(), ENOENT);

    // A limit that is not reached must not change the outcome. The meaning of status depends on
    // how: the exit code for exited, the signal number for signalled.
    end = run_program({"sh", "-c", "exit 4"}, {.time_limit = std::chrono::seconds(30)});
    EXPECT_EQ(end.how, How::exited);
    EXPECT_EQ(end.status, 4);
    end = run_program({"sh", "-c", "kill -TERM $$"}, {.time_limit = std::chrono::seconds(30)});
    EXPECT_EQ(end.how, How::signalled);
    EXPECT_EQ(end.status, SIGTERM);

    // Killed at the limit together with the program it started.
    const auto start = std::chrono::steady_clock::now();
    // The shell puts a sleep in the background, records its process id and waits. Unless both are
    // killed, the sleep would go on for 30 seconds.
    end = run_program({"sh", "-c", "sleep 30 & echo $! >\"$1\"; wait", "sh", dir / "child.pid"},
                      {.time_limit = std::chrono::milliseconds(300)});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(end.how, How::timed_out);
    EXPECT_EQ(last_error(), ETIMEDOUT);
    // atoi() gives 0 for an empty text, so the assertion below also catches a file that was not
    // written.
    const int child = std::atoi(read_file(dir / "child.pid").c_str());
    ASSERT_GT(child, 0);
    // Gone, or a zombie its new parent has not reaped yet.
    bool alive = true;
    // Up to 200 rounds of 10 ms, about two seconds, since the end of the process may show a little
    // later.
    for (int i = 0; i < 200 && alive; ++i) {
        const std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
        // The program name stands in parentheses and may itself hold a ")", so the last one is
        // searched for. The state letter follows after one space.
        const size_t close = stat.rfind(')');
        // No ")" in the text means that the process has no entry any more, which counts as gone.
        alive = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
        if (alive) ::usleep(10000);
    }
    EXPECT_FALSE(alive);
}

TEST(ProgramExists, PathLookup) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    write_file(dir / "plain", "data");
    struct Case {
        std::string program;
        bool exists;
    };
    // "sh" is looked up through PATH, while names with a slash are checked directly. The directory
    // /tmp has execute permission too, so that bit alone is not enough.
    const Case cases[] = {
        {"sh", true},
        {"/bin/sh", true},
        {"no-such-program-tessera", false},
        {"/tmp", false},          // a directory
        {dir / "plain", false},   // not executable
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(program_exists(c.program), c.exists) << c.program;
}

// ---------------------------------------------------------------- faults

int g_report_fd = -1;

// Uses nothing but write(), which may be called inside a signal handler; buffered output may not.
void report_code(int code) { (void)!::write(g_report_fd, &code, sizeof code); }

// The faults are wanted here: the undefined-behaviour checker must let them happen.
#define TESSERA_REAL_FAULT __attribute__((noinline, no_sanitize("undefined")))

TESSERA_REAL_FAULT void report_then_fault(int code) {
    report_code(code);
    // The pointer itself is volatile as well, so the compiler cannot know that it is null and drop
    // or replace the write.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;  // a fault inside the report must not report again
}

void exit_marker() {
    // A value that no fault code uses, so the reader can tell that the exit functions ran.
    int marker = -7;
    (void)!::write(g_report_fd, &marker, sizeof marker);
}

enum class Fault { null_write, divide, bad_alloc, runtime_error, bus, illegal, fault_in_report, stack_overflow };

[[noreturn]] void throw_for(Fault fault) {
    if (fault == Fault::bad_alloc) throw std::bad_alloc();
    throw std::runtime_error("unexpected");
}

// Exceptions leave through a noexcept frame so that the test framework's
// own handler in the child cannot catch them first.
void escape(Fault fault) noexcept { throw_for(fault); }

TESSERA_REAL_FAULT int divide(int a, int b) { return a / b; }

// Endless recursion that the compiler cannot turn into a loop.
// The depth limit is never reached; it only tells the compiler the
// recursion ends.
TESSERA_REAL_FAULT int recurse(int depth) {
    // Volatile, so that each call really takes these 512 bytes and uses up the stack.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == INT_MAX) return 0;
    // frame[0] is read after the inner call returns, so the call is not the last action and its
    // frame has to be kept.
    return recurse(depth + 1) + frame[0];
}

TESSERA_REAL_FAULT void cause(Fault fault) {
    // Volatile values are read at run time; with plain constants the compiler could work out the
    // faults beforehand and remove them.
    volatile int zero = 0, seven = 7;
    volatile int* volatile nowhere = nullptr;
    switch (fault) {
    case Fault::null_write:
    case Fault::fault_in_report: *nowhere = 1; break;
    // The quotient goes into the exit code so that the division cannot be dropped as unused. A
    // code from 40 up would show that no fault took place.
    case Fault::divide: ::_exit(40 + divide(seven, zero)); break;
    case Fault::bad_alloc:
    case Fault::runtime_error: escape(fault); break;
    case Fault::bus: ::raise(SIGBUS); break;
    case Fault::illegal: ::raise(SIGILL); break;
    case Fault::stack_overflow: ::_exit(40 + recurse(0)); break;
    }
}

TEST(FaultHandlers, ReportOnceWithCodeThenExitZero) {
    struct Case {
        Fault fault;
        int code;
        const char* what;
    };
    const Case cases[] = {
        {Fault::null_write, 216, "null write"},
        {Fault::divide, 200, "integer division by zero"},
        {Fault::bad_alloc, 203, "uncaught bad_alloc"},
        {Fault::runtime_error, 217, "other uncaught exception"},
        {Fault::bus, 216, "SIGBUS"},
        {Fault::illegal, 216, "SIGILL"},
        {Fault::fault_in_report, 216, "fault inside the report"},
        {Fault::stack_overflow, 216, "stack overflow (the handler needs its own stack)"},
    };
    for (const auto& c : cases) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        int status = run_in_child([&] {
            ::close(pipe_fds[0]);
            g_report_fd = pipe_fds[1];
            at_exit(exit_marker);
            // Comes after the descriptor and the exit function are in place, since the fault that
            // follows needs both.
            install_fault_handlers(c.fault == Fault::fault_in_report ? report_then_fault : report_code);
            cause(c.fault);
            ::_exit(99);  // the fault did not happen
        });
        ::close(pipe_fds[1]);
        // The child sends whole ints, and reading stops at the first short read, which is the end
        // of the pipe once both sides have closed it.
        std::vector<int> reported;
        int value;
        while (::read(pipe_fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) reported.push_back(value);
        ::close(pipe_fds[0]);
        ASSERT_TRUE(WIFEXITED(status)) << c.what << ": status " << status;
        // After a handled fault the process ends with status 0 and not by the signal, so its
        // parent sees the fault only through the report.
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
        if (c.fault == Fault::fault_in_report)
            EXPECT_EQ(reported, std::vector<int>{c.code}) << c.what;  // no report, no exit functions after the second fault
        else
            EXPECT_EQ(reported, (std::vector<int>{c.code, -7})) << c.what;
    }
}

TEST(AtExit, RunsAtNormalEndNewestFirst) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    int status = run_in_child([&] {
        ::close(pipe_fds[0]);
        g_report_fd = pipe_fds[1];
        // Both functions report through the pipe, so the order of the numbers read is the order in
        // which they ran: 2 was registered last and comes first.
        at_exit([] { report_code(1); });
        at_exit([] { report_code(2); });
        std::exit(5);
    });
    ::close(pipe_fds[1]);
    std::vector<int> got;
    int value;
    while (::read(pipe_fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) got.push_back(value);
    ::close(pipe_fds[0]);
    // Running the exit functions must not change the code passed to std::exit().
    EXPECT_EQ(exit_code(status), 5);
    EXPECT_EQ(got, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace tessera::platform
