#include "diagnostics/crash/crash_exit_guard.h"

#include <stdlib.h>

#include <atomic>
#include <cstdint>

#include "diagnostics/crash/crash_dump_lock.h"
#include "diagnostics/crash/crash_end.h"
#include "diagnostics/crash/crash_syscalls.h"
#include "diagnostics/crash/crash_under_way.h"
#include "foundation/module_unload.h"

namespace corvelin::crash_exit_guard {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "read by an exit handler that may run in a signal handler");

std::atomic<bool> installed{false};
std::atomic<bool> exit_handler_ran{false};
std::atomic<bool> library_finalized{false};
// The thread that ran the finalizer; set before `library_finalized`.
std::atomic<pid_t> finalizer_thread{0};

// A crash under way when the process quits ends it by its signal: at once on
// the thread handling it (host code that called exit()), else once the
// handling ends. Another thread quitting meanwhile (the game's main thread
// returning from main as a worker crashed) would otherwise end the process
// with the dump half written. The library's own handler ends the process
// itself by then. A report a host's hook asked for is waited for as well,
// and then exit goes on with its own status: the hook would have gone on.
void end_by_signal_of_crash_under_way() {
    int signal = crash_under_way::signal();
    if (signal == 0) {
        return;
    }
    if (!crash_dump_lock::held_by_this_thread()) {
        crash_under_way::wait_until_none(crash_dump_lock::second_crash_wait_ns);
        if (!crash_end::is_crash_signal(signal)) {
            // A crash that began during the report.
            signal = crash_under_way::signal();
        }
    }
    if (crash_end::is_crash_signal(signal)) {
        crash_end::end_process_by(signal);
    }
}

// Registered from the shared library, it goes with it should the library be
// unloaded (quick_exit's handlers would not: they are not registered).
void on_exit() {
    // dlclose runs it too, after the library's finalizer: no exit then.
    if (library_finalized.load()) {
        return;
    }
    exit_handler_ran.store(true);
    end_by_signal_of_crash_under_way();
}

// The library's finalizer: dlclose runs it before the library's exit
// handlers and static destructors, on the same thread; exit after every one
// of them, as the last of the library's code. When several threads call
// exit() at once, each runs the next handler in turn: this may then run on
// one of them while another has yet to run the exit handler or the
// teardown. A crash that began after the exit handler ran is waited for
// here.
__attribute__((destructor)) void on_library_finalized() {
    finalizer_thread.store(crash_sys::gettid());
    if (exit_handler_ran.load()) {
        end_by_signal_of_crash_under_way();
    }
    library_finalized.store(true);
}

}  // namespace

void install() noexcept {
    if (!installed.exchange(true)) {
        // The library's teardown at exit is registered first, so that this
        // handler runs before it.
        module_unload::register_teardown_at_exit();
        atexit(&on_exit);
    }
}

// Only dlclose runs the finalizer and then, on the same thread, the
// teardown: a thread runs exit's handlers in turn, the teardown before the
// finalizer. The teardown counts as well as the exit handler: when several
// threads call exit() at once, one of them may run it while another has yet
// to enter the exit handler.
bool process_exiting() noexcept {
    if (library_finalized.load()) {
        return finalizer_thread.load() != crash_sys::gettid();
    }
    return exit_handler_ran.load() || module_unload::teardown_begun();
}

bool exit_past_library_code() noexcept { return exit_handler_ran.load() && library_finalized.load(); }

bool settle_crashes_before_teardown() noexcept {
    if (crash_dump_lock::held_by_this_thread()) {
        return false;
    }
    return crash_under_way::wait_until_none(crash_dump_lock::second_crash_wait_ns);
}

}  // namespace corvelin::crash_exit_guard
