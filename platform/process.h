// Running external programs without a shell.
#pragma once
#include <string>
#include <vector>

namespace tessera::platform {

// fork + execvp of `argv` (argv[0] looked up in PATH), standard input from
// /dev/null, standard output and error to /dev/null; waits for the end.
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
