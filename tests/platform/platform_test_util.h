// Helpers of the platform tests: the shared test plumbing, and running a piece
// of code in a forked child.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace tessera::platform::testing {

using tessera::test::read_file;
using tessera::test::TempDir;
using tessera::test::write_file;

// Runs `body` in a forked child that then exits with 0; returns the raw wait
// status of the child. Assertions do not work in the child: it reports
// through exit codes, files or pipes.
inline int run_in_child(const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = -1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace tessera::platform::testing
