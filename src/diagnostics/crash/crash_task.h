#pragma once

#include <sys/types.h>

#include <cstdint>

// The task a crash record names: the process and the thread that wrote it.
// The thread id alone would not do. A child made with vfork runs in this
// memory until its exec, a forked child starts with a copy of it, and the
// system hands a freed id out again to a thread or a process: a record left
// by one of those must never pass for a crash of this process, whatever ids
// come later. Lock-free and async-signal-safe, for signal handlers.
namespace corvelin::crash_task {

struct id {
    pid_t process;
    pid_t thread;
};

// The calling thread.
id current() noexcept;

// Packed into the high 56 bits of a word, the low 8 bits left to the caller;
// never 0.
std::uint64_t pack(id task) noexcept;
id unpack(std::uint64_t word) noexcept;

// Whether the task is a thread of the calling thread's process that still
// runs.
bool is_live_thread_here(id task) noexcept;

// Whether the task, of another process, still runs in the calling thread's
// memory: a child made with vfork before its exec, or that child's parent
// seen from the child. A process that has ended, left this memory by its
// exec, or never shared it (a forked child, a process given a freed id) does
// not.
bool shares_this_memory(id task) noexcept;

}  // namespace corvelin::crash_task
