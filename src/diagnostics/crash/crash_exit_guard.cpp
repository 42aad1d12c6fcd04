#include "diagnostics/crash/crash_exit_guard.h"

#include <stdlib.h>

#include <atomic>
#include <cstdint>

#include "diagnostics/crash/crash_end.h"
#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::crash_exit_guard {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "read by an exit handler that may run in a signal handler");
static_assert(std::atomic<pid_t>::is_always_lock_free, "read by an exit handler that may run in a signal handler");

constexpr std::uint64_t millisecond = 1000000ull;
// As long as a second crashing thread waits for the first one's dump.
constexpr std::uint64_t other_thread_wait_ns = 8000 * millisecond;

std::atomic<bool> installed{false};
// The signal of the crash being handled; 0 when none is.
std::atomic<int> crash_signal{0};
std::atomic<pid_t> crash_thread{0};

// Another thread that quits while the crash is handled (the game's main
// thread returning from main as a worker crashed) would otherwise end the
// process with the dump half written: it waits for the handling to end. The
// library's own handler ends the process itself by then.
void wait_for_the_crash_handling() {
    std::uint64_t const start = crash_sys::monotonic_ns();
    while (crash_signal.load() != 0 && crash_sys::monotonic_ns() - start < other_thread_wait_ns) {
        crash_sys::sleep_ns(millisecond);
    }
}

// Registered from the shared library, it goes with it should the library be
// unloaded (quick_exit's handlers would not: they are not registered).
void end_by_crash_signal() {
    int const signal = crash_signal.load();
    if (signal == 0) {
        return;
    }
    if (crash_thread.load() != crash_sys::gettid()) {
        wait_for_the_crash_handling();
    }
    crash_end::end_process_by(signal);
}

}  // namespace

void install() noexcept {
    if (!installed.exchange(true)) {
        atexit(&end_by_crash_signal);
    }
}

crash_under_way::crash_under_way(int signal) noexcept {
    crash_thread.store(crash_sys::gettid());
    crash_signal.store(signal);
}

crash_under_way::~crash_under_way() { crash_signal.store(0); }

}  // namespace corvelin::crash_exit_guard
