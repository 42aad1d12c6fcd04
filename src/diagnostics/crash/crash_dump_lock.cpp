#include "diagnostics/crash/crash_dump_lock.h"

#include <atomic>

#include "diagnostics/crash/crash_syscalls.h"
#include "diagnostics/crash/crash_task.h"

namespace corvelin::crash_dump_lock {

namespace {

// The holder, as crash_task::pack gives it; 0 when free.
std::atomic<std::uint64_t> holder{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

constexpr std::uint64_t poll_ns = 1000000;

// Whether the holder may still write with this memory: a live thread of this
// process, or a child made with vfork that has not ended (a thread of its
// parent, seen from that child).
bool still_held(std::uint64_t word) noexcept {
    crash_task::id const task = crash_task::unpack(word);
    return crash_task::is_live_thread_here(task) || crash_task::shares_this_memory(task);
}

}  // namespace

outcome acquire(std::uint64_t timeout_ns) noexcept {
    std::uint64_t const self = crash_task::pack(crash_task::current());
    std::uint64_t const deadline = crash_sys::monotonic_ns() + timeout_ns;
    for (;;) {
        std::uint64_t expected = 0;
        if (holder.compare_exchange_strong(expected, self)) {
            return outcome::acquired;
        }
        if (expected == self) {
            return outcome::held_by_this_thread;
        }
        if (!still_held(expected) && holder.compare_exchange_strong(expected, self)) {
            return outcome::acquired;
        }
        if (crash_sys::monotonic_ns() >= deadline) {
            return outcome::timed_out;
        }
        crash_sys::sleep_ns(poll_ns);
    }
}

void release() noexcept { holder.store(0); }

bool held_by_this_thread() noexcept { return holder.load() == crash_task::pack(crash_task::current()); }

void forget_holder() noexcept { holder.store(0); }

}  // namespace corvelin::crash_dump_lock
