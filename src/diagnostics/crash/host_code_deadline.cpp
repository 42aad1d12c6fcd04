#include "diagnostics/crash/host_code_deadline.h"

#include <sched.h>
#include <signal.h>

#include <cstddef>

#include "diagnostics/crash/crash_end.h"
#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::host_code_deadline {

namespace {

constexpr std::uint64_t second = 1000000000ull;
// A watcher told to stop ends as soon as it is scheduled; the next watcher
// waits this long for it, as both would run on the same stack, and is not
// started should it still run.
constexpr std::uint64_t watcher_end_timeout_ns = second;
constexpr std::size_t stack_size = 16 * 1024;

// Steps of `phase`.
constexpr std::uint32_t watching = 1;
constexpr std::uint32_t host_code_returned = 2;
constexpr std::uint32_t deadline_passed = 3;

// Touched by the thread that holds the crash-dump lock and by its watcher
// only. The watcher is a thread the C library does not know: it runs code
// built without sanitizers that issues raw system calls only.
struct watcher_state {
    std::uint32_t phase;
    // The kernel puts the watcher's id here at the clone and clears it,
    // waking any waiter, when the watcher ends.
    std::uint32_t watcher_id;
    int signal;
    std::uint64_t deadline;
    alignas(16) unsigned char stack[stack_size];
};

watcher_state state;

CORVELIN_UNINSTRUMENTED int watch_host_code(void*) {
    // No handler of the host's may ever run here. The thread was started
    // with its creator's mask, the crash path's hold, which lets through the
    // signals the kernel forces through a hold: the creator's own clone,
    // trapped by a sandbox, must reach the host's answer.
    std::uint64_t const every_signal = ~std::uint64_t{0};
    crash_sys::sigprocmask(SIG_SETMASK, &every_signal, nullptr);
    for (;;) {
        std::uint32_t const phase = __atomic_load_n(&state.phase, __ATOMIC_ACQUIRE);
        std::uint64_t const now = crash_sys::monotonic_ns();
        if (phase != watching) {
            return 0;
        }
        if (now >= state.deadline) {
            break;
        }
        timespec const remaining = crash_sys::to_timespec(state.deadline - now);
        crash_sys::futex_wait(&state.phase, watching, &remaining);
    }
    std::uint32_t expected = watching;
    if (__atomic_compare_exchange_n(&state.phase, &expected, deadline_passed, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        crash_end::end_process_by(state.signal);
    }
    return 0;
}

// Whether the last watcher has ended, waiting for its end up to the timeout.
bool last_watcher_ended() noexcept {
    std::uint64_t const deadline = crash_sys::monotonic_ns() + watcher_end_timeout_ns;
    for (;;) {
        std::uint32_t const watcher = __atomic_load_n(&state.watcher_id, __ATOMIC_ACQUIRE);
        std::uint64_t const now = crash_sys::monotonic_ns();
        if (watcher == 0 || now >= deadline) {
            return watcher == 0;
        }
        timespec const remaining = crash_sys::to_timespec(deadline - now);
        crash_sys::futex_wait(&state.watcher_id, watcher, &remaining);
    }
}

}  // namespace

watch::watch(int signal) noexcept {
    if (!last_watcher_ended()) {
        return;
    }
    state.signal = signal;
    state.deadline = crash_sys::monotonic_ns() + deadline_ns;
    __atomic_store_n(&state.phase, watching, __ATOMIC_RELEASE);
    // A thread of this process: it shares the signal actions it may have to
    // put back to the default, and its own end by the signal ends them all.
    unsigned long const flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
                                CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
    started_ = crash_sys::clone_task(flags, &watch_host_code, nullptr, state.stack + stack_size, &state.watcher_id) > 0;
}

watch::~watch() {
    if (!started_) {
        return;
    }
    // Past the deadline the watcher is ending the process: nothing to stop.
    // Its end is not awaited here: on a busy machine that may take a time
    // slice, and the crash goes on meanwhile.
    std::uint32_t expected = watching;
    if (__atomic_compare_exchange_n(&state.phase, &expected, host_code_returned, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        crash_sys::futex_wake(&state.phase);
    }
}

void forget_watcher() noexcept {
    __atomic_store_n(&state.watcher_id, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&state.phase, host_code_returned, __ATOMIC_RELEASE);
}

}  // namespace corvelin::host_code_deadline
