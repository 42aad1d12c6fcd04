#pragma once

#include <cstddef>
#include <cstdint>

// The crashes the crash path is handling, and the reports a host's hook asks
// for, counted from their first step, before they wait for the crash-dump
// lock or pick the handler they write with: the process's exit and a
// teardown of the crash handler, on another thread, see them from then on,
// however far they have got. Only the process's own threads count: a child
// made with vfork shares this memory until its exec, and its crash there
// ends the child alone; a forked child inherits its parent's records. A
// record such a child left behind gives way when the table is full.
// Lock-free, for signal handlers.
namespace corvelin::crash_under_way {

// A crash by `signal` is under way on the calling thread. Through the
// library's own handler a crash ends the process: it is left only by a child
// made with vfork, whose record would outlive it in its parent's memory.
void enter(int signal) noexcept;
void leave(int signal) noexcept;

// While it lives, a crash by `signal` is under way on the calling thread: the
// host's hook gets control back once it ends.
class scope {
public:
    explicit scope(int signal) noexcept;
    ~scope();

    scope(scope const&) = delete;
    scope& operator=(scope const&) = delete;

private:
    std::uint64_t record_;
    std::size_t entry_;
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
