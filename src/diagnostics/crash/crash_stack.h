#pragma once

#include <cstddef>

// The stack the crash path runs on once it holds the crash-dump lock. The
// stack a crash is entered on may be small: a host's 8 KiB signal stack, a
// 16 KiB thread, with the kernel's signal frame (several KiB where the CPU
// has AVX-512 state) already on it. The crash path takes only a few hundred
// bytes of it, then moves to this one, reserved once at install and kept for
// the process's life, so a handler released meanwhile frees nothing under a
// crash.
namespace corvelin::crash_stack {

inline constexpr std::size_t size = 256 * 1024;

// Maps the stack, with a guard page below it, unless it is mapped already;
// false when the memory cannot be had.
bool reserve() noexcept;

// Calls `function(argument)` on the crash stack, under the crash path's
// signal hold, and returns once it returns. Meanwhile the thread has no
// signal stack: a signal taken there (one the hold lets through, or any once
// host code runs) is delivered onto the crash stack, below the frames in
// use, instead of onto the top of the signal stack the crash came in on,
// over the frames still in use there. On the caller's own stack when none
// could be reserved. The caller holds the crash-dump lock: one crash at a
// time uses the stack.
void run(void (*function)(void*), void* argument) noexcept;

}  // namespace corvelin::crash_stack
