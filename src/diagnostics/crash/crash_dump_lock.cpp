#include "diagnostics/crash/crash_dump_lock.h"

#include <atomic>

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::crash_dump_lock {

namespace {

// The holder, as `layout` packs it; 0 when free. The whole word is the
// task's: its start as exact as 20 bits keep it.
std::atomic<std::uint64_t> holder{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
constexpr crash_task::word_layout layout{0};

constexpr std::uint64_t poll_ns = 1000000;

// Whether the holder may still write with this memory: a live thread of this
// process, or a child made with vfork that has not ended (a thread of its
// parent, seen from that child).
bool still_held(std::uint64_t word) noexcept {
    return layout.names_live_thread_here(word) || layout.names_sharer_of_this_memory(word);
}

}  // namespace

outcome acquire(crash_task::id self, std::uint64_t timeout_ns) noexcept {
    std::uint64_t const own = layout.pack(self);
    std::uint64_t const deadline = crash_sys::monotonic_ns() + timeout_ns;
    for (;;) {
        std::uint64_t expected = 0;
        if (holder.compare_exchange_strong(expected, own)) {
            return outcome::acquired;
        }
        if (layout.names(expected, self)) {
            return outcome::held_by_this_thread;
        }
        if (!still_held(expected) && holder.compare_exchange_strong(expected, own)) {
            return outcome::acquired;
        }
        if (crash_sys::monotonic_ns() >= deadline) {
            return outcome::timed_out;
        }
        crash_sys::sleep_ns(poll_ns);
    }
}

void release() noexcept { holder.store(0); }

bool held_by_this_thread() noexcept {
    std::uint64_t const word = holder.load();
    // The start is read only for a holder with this thread's ids.
    return word != 0 && layout.names(word, crash_task::current_ids()) && layout.names(word, crash_task::current());
}

void forget_holder() noexcept { holder.store(0); }

}  // namespace corvelin::crash_dump_lock
