// Interruption control and fault handlers.
//
// While the "break check" is off, SIGINT, SIGTERM and SIGHUP are blocked; a
// signal that arrives meanwhile is delivered (and ends the process) when the
// check is switched on again, so a critical section is never cut in half.
#pragma once
#include <functional>

namespace tessera::platform {

void break_disable();
void break_enable();
bool break_enabled();

// Fault codes of the fault report (SIGSEGV 216, SIGFPE 200, SIGILL 216,
// SIGBUS 216, std::bad_alloc 203, other uncaught exceptions and abort 217).
// The handler is called once with the code, prints its report and the process
// then ends with the fault code as its exit code.
using FaultReporter = void (*)(int code);
void install_fault_handlers(FaultReporter reporter);

// Runs `atexit`-style cleanup (the terminal title) at every normal process end.
void at_exit(void (*fn)());

}  // namespace tessera::platform
