#include "diagnostics/crash/crash_dump_lock.h"

#include <atomic>

#include "diagnostics/crash/crash_syscalls.h"
#include "diagnostics/crash/ended_task.h"

namespace corvelin::crash_dump_lock {

namespace {

std::atomic<pid_t> owner{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

constexpr std::uint64_t poll_ns = 1000000;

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
        if (ended_task::has_ended(expected) && owner.compare_exchange_strong(expected, thread_id)) {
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
