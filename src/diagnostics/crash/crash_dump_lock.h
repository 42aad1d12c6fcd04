#pragma once

#include <cstdint>

#include "diagnostics/crash/crash_task.h"

// One crash dump at a time in the whole process. The lock records the
// process and the thread that hold it, and when that thread started
// (crash_task), so a fault on that very thread while it writes (or while the
// host's code runs inside the crash handling) is told apart from a second
// thread crashing at the same moment. A holder that has ended without
// releasing it (a child made with vfork killed in this memory before its
// exec) no longer holds it, whatever thread or process is given its id
// later; nor does a holder of the parent in a forked child. A holder that
// still runs in this memory keeps it, however long the wait.
namespace corvelin::crash_dump_lock {

// How long a second crashing thread waits for the first one's crash to end,
// well within the ten seconds a crash may take; a quitting thread and a
// teardown wait for a crash under way as long.
inline constexpr std::uint64_t second_crash_wait_ns = 8000000000ull;

enum class outcome {
    acquired,
    held_by_this_thread,
    timed_out,
};

// Waits up to the timeout for the lock, for the calling thread, `self`
// (crash_task::current). Async-signal-safe.
outcome acquire(crash_task::id self, std::uint64_t timeout_ns) noexcept;
void release() noexcept;

// Whether the calling thread holds the lock: it is handling a crash.
bool held_by_this_thread() noexcept;

// In a forked child: the holder is its parent's.
void forget_holder() noexcept;

}  // namespace corvelin::crash_dump_lock
