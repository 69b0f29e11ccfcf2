// Running external programs without a shell.
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace tessera::platform {

// How a program is run: where its standard input comes from, where it works
// and how long it may take.
struct ProgramOptions {
    std::string input;      // file on standard input; empty: /dev/null
    std::string directory;  // working directory; empty: this process's
    std::chrono::milliseconds time_limit{0};  // 0: no limit
};

// How a program ended.
struct ProgramEnd {
    enum class How { exited, signalled, timed_out, not_started };
    How how = How::not_started;
    int status = -1;  // exited: the exit code; signalled: the signal number
};

// fork + execvp of `argv` (argv[0] looked up in PATH) in a process group of
// its own, standard output and error to /dev/null; waits for the end. A
// program still running at the time limit is killed with its whole process
// group. not_started leaves the reason in last_error().
ProgramEnd run_program(const std::vector<std::string>& argv, const ProgramOptions& options);

// The same with no input, no time limit and the working directory kept.
// Returns the exit status, or -1 when the program could not be started or
// ended by a signal.
int run_program(const std::vector<std::string>& argv);

// The id of this process.
int current_process_id();
// True when a process with id `pid` exists (also one of another user).
bool process_exists(int pid);

// True when `program` names an executable file, directly or through PATH.
bool program_exists(const std::string& program);

}  // namespace tessera::platform
