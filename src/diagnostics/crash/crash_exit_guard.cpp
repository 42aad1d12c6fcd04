#include "diagnostics/crash/crash_exit_guard.h"

#include <stdlib.h>

#include <atomic>

#include "diagnostics/crash/crash_end.h"

namespace corvelin::crash_exit_guard {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "read by an exit handler that may run in a signal handler");

std::atomic<bool> installed{false};
// The signal of the crash being handled; 0 when none is.
std::atomic<int> crash_signal{0};

// Registered from the shared library, it goes with it should the library be
// unloaded (quick_exit's handlers would not: they are not registered).
void end_by_crash_signal() {
    if (int const signal = crash_signal.load(); signal != 0) {
        crash_end::end_process_by(signal);
    }
}

}  // namespace

void install() noexcept {
    if (!installed.exchange(true)) {
        atexit(&end_by_crash_signal);
    }
}

crash_under_way::crash_under_way(int signal) noexcept { crash_signal.store(signal); }

crash_under_way::~crash_under_way() { crash_signal.store(0); }

}  // namespace corvelin::crash_exit_guard
