/*
 * Ends the process by a signal using raw system calls, with SIGKILL standing in for a signal whose
 * default action would not end it.
 */
#include "diagnostics/crash/crash_end.h"

#include <signal.h>

#include <cstdint>

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::crash_end {

namespace {

constexpr std::uint64_t second = 1000000000ull;

// Signals whose default is to ignore, stop or continue answer false, and so does any number
// outside 1 to 64, such as 0; end_process_by then uses SIGKILL.
CORVELIN_UNINSTRUMENTED bool ends_process_by_default(int signal) noexcept {
    switch (signal) {
        case SIGCHLD:
        case SIGCONT:
        case SIGURG:
        case SIGWINCH:
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
            return false;
        default:
            return signal >= 1 && signal <= 64;
    }
}

}  // namespace

bool is_crash_signal(int signal) noexcept {
    switch (signal) {
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
        case SIGFPE:
        case SIGTRAP:
        case SIGSYS:
        case SIGABRT:
            return true;
        default:
            return false;
    }
}

[[noreturn]] CORVELIN_UNINSTRUMENTED void end_process_by(int signal) noexcept {
    int const ending = ends_process_by_default(signal) ? signal : SIGKILL;
    crash_sys::kernel_sigaction const default_action{SIG_DFL, 0, nullptr, 0};
    crash_sys::sigaction(ending, &default_action, nullptr);
    // The mask has one bit per signal, bit n-1 for signal n: SIGSEGV, 11, sets bit 10. Raising
    // repeats every second until the kernel ends the process.
    std::uint64_t const let_through = std::uint64_t{1} << (ending - 1);
    crash_sys::sigprocmask(SIG_UNBLOCK, &let_through, nullptr);
    for (;;) {
        crash_sys::tgkill(crash_sys::getpid(), crash_sys::gettid(), ending);
        crash_sys::sleep_ns(second);
    }
}

}  // namespace corvelin::crash_end
