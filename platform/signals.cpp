// Interruption control and the fault handlers.
#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>

#include "platform/console.h"

namespace tessera::platform {

namespace {

// Depth of nested break_disable() calls; the signals are blocked while > 0.
int g_break_depth = 0;

sigset_t break_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

FaultReporter g_reporter = nullptr;
std::atomic<bool> g_fault_seen{false};

constexpr int max_exit_functions = 16;
void (*g_exit_functions[max_exit_functions])() = {};
int g_exit_count = 0;
std::atomic<bool> g_exit_done{false};

// Runs the at_exit functions once, newest first (the order atexit uses).
void run_exit_functions() {
    if (g_exit_done.exchange(true)) return;
    for (int i = g_exit_count - 1; i >= 0; --i) g_exit_functions[i]();
}

// The end of every fault: one report, the exit functions, and the fault
// code as exit code, so whoever started the run sees that it failed. A
// fault inside the report ends the process without a second one.
[[noreturn]] void report_fault(int code) {
    if (!g_fault_seen.exchange(true)) {
        if (g_reporter) g_reporter(code);
        console::flush();
        run_exit_functions();
        console::flush();
    }
    ::_exit(code);
}

void on_fault_signal(int signo) {
    report_fault(signo == SIGFPE ? 200 : signo == SIGABRT ? 217 : 216);
}

void on_terminate() {
    int code = 217;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            code = 203;
        } catch (...) {
            code = 217;
        }
    }
    report_fault(code);
}

// The handlers run on their own stack, so a stack overflow still reports.
void install_alternate_stack() {
    static bool installed = false;
    if (installed) return;
    constexpr size_t size = 64 * 1024;
    static char* memory = new char[size];
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (::sigaltstack(&stack, nullptr) == 0) installed = true;
}

}  // namespace

void break_disable() {
    if (g_break_depth++ == 0) {
        sigset_t set = break_signals();
        ::sigprocmask(SIG_BLOCK, &set, nullptr);
    }
}

void break_enable() {
    if (g_break_depth == 0) return;
    if (--g_break_depth == 0) {
        // A signal that came meanwhile is delivered here.
        sigset_t set = break_signals();
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    }
}

bool break_enabled() { return g_break_depth == 0; }

void install_fault_handlers(FaultReporter reporter) {
    g_reporter = reporter;
    install_alternate_stack();
    struct sigaction action{};
    action.sa_handler = on_fault_signal;
    // Other signals wait while the report is written; a second fault inside
    // the report must reach the handler again (and end the process) rather
    // than meet a blocked signal, which the kernel turns into a plain kill.
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    const int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    for (int signo : faults) sigdelset(&action.sa_mask, signo);
    for (int signo : faults) ::sigaction(signo, &action, nullptr);
    std::set_terminate(on_terminate);
}

void at_exit(void (*fn)()) {
    if (!fn || g_exit_count == max_exit_functions) return;
    if (g_exit_count == 0) std::atexit(run_exit_functions);
    g_exit_functions[g_exit_count++] = fn;
}

}  // namespace tessera::platform
