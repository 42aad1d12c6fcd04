#include "diagnostics/crash/crash_dump_lock.h"

#include <sys/wait.h>

#include <atomic>

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::crash_dump_lock {

namespace {

std::atomic<pid_t> owner{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

constexpr std::uint64_t poll_ns = 1000000;

// Whether the owner's crash handling has ended with the owner: a thread that
// no longer exists, or a child made with vfork that shared this memory
// until it ended, reaped or not yet (its id then lives on in its exit state).
bool owner_ended(pid_t owner_id) noexcept {
    if (crash_sys::tkill(owner_id, 0) == -ESRCH) {
        return true;
    }
    siginfo_t ended;
    ended.si_pid = 0;
    return crash_sys::waitid(P_PID, owner_id, &ended, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 &&
           ended.si_pid == owner_id;
}

}  // namespace

outcome acquire(pid_t thread_id, std::uint64_t timeout_ns) noexcept {
    std::uint64_t const deadline = crash_sys::monotonic_ns() + timeout_ns;
    for (;;) {
        pid_t expected = 0;
        if (owner.compare_exchange_strong(expected, thread_id)) {
            return outcome::acquired;
        }
        if (expected == thread_id) {
            return outcome::held_by_this_thread;
        }
        if (owner_ended(expected) && owner.compare_exchange_strong(expected, thread_id)) {
            return outcome::acquired;
        }
        if (crash_sys::monotonic_ns() >= deadline) {
            return outcome::timed_out;
        }
        crash_sys::sleep_ns(poll_ns);
    }
}

void release() noexcept { owner.store(0); }

bool held_by(pid_t thread_id) noexcept { return owner.load() == thread_id; }

}  // namespace corvelin::crash_dump_lock
