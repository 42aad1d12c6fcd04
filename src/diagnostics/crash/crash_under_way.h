#pragma once

#include <cstddef>
#include <cstdint>

#include "diagnostics/crash/crash_task.h"

// The crashes the crash path is handling, and the reports a host's hook asks
// for, counted from their first step, before they wait for the crash-dump
// lock or pick the handler they write with: the process's exit and a
// teardown of the crash handler, on another thread, see them from then on,
// however far they have got. Only the process's own threads count: a child
// made with vfork shares this memory until its exec, and its crash there
// ends the child alone; a forked child inherits its parent's records. A
// record such a child left behind gives way when the table is full. A record
// names its thread's start as well as its ids (crash_task): the id of a
// thread or process that has ended, handed out again, never takes over its
// record. Lock-free, for signal handlers.
namespace corvelin::crash_under_way {

// A crash by `signal` is under way on the calling thread, from the first
// step; answers the thread as the record names it once its start is read
// (crash_task::current). Through the library's own handler a crash ends the
// process: it is left only by a child made with vfork, whose record would
// outlive it in its parent's memory.
crash_task::id enter(int signal) noexcept;
void leave(crash_task::id self, int signal) noexcept;

// While it lives, a crash by `signal` is under way on the calling thread: the
// host's hook gets control back once it ends.
class scope {
public:
    explicit scope(int signal) noexcept;
    ~scope();

    scope(scope const&) = delete;
    scope& operator=(scope const&) = delete;

    // The calling thread, as enter answers it.
    crash_task::id self() const noexcept { return self_; }

private:
    std::uint64_t record_;
    std::size_t entry_;
    crash_task::id self_;
};

// The signal of a crash under way, a crash signal (crash_end) before a
// report's; 0 when none is.
int signal() noexcept;

// Waits until no crash is under way, `timeout_ns` at most; true when none
// is.
bool wait_until_none(unsigned long long timeout_ns) noexcept;

// In a forked child: every record is its parent's.
void forget_all() noexcept;

}  // namespace corvelin::crash_under_way
