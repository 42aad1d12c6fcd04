#pragma once

#include <sys/types.h>

#include <cstdint>

// The task a crash record names: the process and the thread that wrote it,
// and when that thread started. The ids alone would not do. A child made
// with vfork runs in this memory until its exec, a forked child starts with
// a copy of it, and the system hands a freed id out again to a thread or a
// process: a record left by one of those must never pass for a crash of
// this process, nor for one of the next task given its ids. Lock-free and
// async-signal-safe, for signal handlers.
namespace corvelin::crash_task {

// When a task started, in clock ticks since boot (100 a second), as its
// record under /proc says; `unknown_start` where that cannot be read (no
// /proc, no free descriptor).
inline constexpr std::uint64_t unknown_start = ~std::uint64_t{0};

struct id {
    pid_t process;
    pid_t thread;
    std::uint64_t start;
};

// The calling thread, its start unknown: no system call but two.
id current_ids() noexcept;

// The calling thread, its start read under /proc.
id current() noexcept;

// How a word names a task: the ids in its high 44 bits (ids never exceed
// 2^22 on Linux), below them what fits of the start, and the low
// `reserved_bits` left to the word's user. The start is kept as its
// remainder by 2^n - 1, for the n bits it has, plus 1, so 0 stands for
// unknown: with 12 bits, a task given the same ids exactly a multiple of
// 40.95 s (4,095 ticks) later looks the same; with 20 bits, a multiple of
// 2.9 hours later. A word is never 0.
class word_layout {
public:
    explicit constexpr word_layout(unsigned reserved_bits) noexcept
        : reserved_bits_(reserved_bits), start_bits_(20 - reserved_bits) {}

    std::uint64_t pack(id task) const noexcept;

    pid_t process_of(std::uint64_t word) const noexcept;

    // Whether the word names the task: the same ids and, where both are
    // known, the same start.
    bool names(std::uint64_t word, id task) const noexcept;

    // Whether the word names a thread of the calling thread's process that
    // still runs.
    bool names_live_thread_here(std::uint64_t word) const noexcept;

    // Whether the word names a task of another process that still runs in
    // the calling thread's memory: a child made with vfork before its exec,
    // or that child's parent seen from the child. A process that has ended,
    // left this memory by its exec, or never shared it (a forked child, a
    // process given a freed id) does not. Where the kernel refuses to
    // compare memories (a sandbox's seccomp profile refuses kcmp), a task
    // that still runs is taken to share it: a hold on the crash-dump lock
    // is then waited for rather than taken over while its holder may write.
    bool names_sharer_of_this_memory(std::uint64_t word) const noexcept;

private:
    std::uint64_t start_code(std::uint64_t start) const noexcept;
    std::uint64_t start_code_of(std::uint64_t word) const noexcept;
    id ids_of(std::uint64_t word) const noexcept;
    // Whether the task the word names is listed, has not ended, and is the
    // one that wrote it, as far as its start tells.
    bool still_runs(std::uint64_t word) const noexcept;

    unsigned reserved_bits_;
    unsigned start_bits_;
};

}  // namespace corvelin::crash_task
