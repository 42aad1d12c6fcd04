#pragma once

#include <sys/types.h>

#include <cstdint>

// One crash dump at a time in the whole process. The lock records the thread
// that holds it, so a fault on that very thread while it writes (or while
// the host's code runs inside the crash handling) is told apart from a
// second thread crashing at the same moment. An owner that has ended without
// releasing it (a child made with vfork that crashed in this memory before
// its exec) no longer holds it.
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

// Waits up to the timeout for the lock. Async-signal-safe.
outcome acquire(pid_t thread_id, std::uint64_t timeout_ns) noexcept;
void release() noexcept;

// Whether the thread holds the lock: it is handling a crash.
bool held_by(pid_t thread_id) noexcept;

}  // namespace corvelin::crash_dump_lock
