#pragma once

#include <cstddef>

// The crashes the crash path is handling, counted from its first step, before
// it waits for the crash-dump lock or picks the handler it writes with: the
// process's exit and a teardown of the crash handler, on another thread, see
// a crash from then on, however far it has got. Only the process's own
// threads count: a child made with vfork shares this memory until its exec,
// and its crash there ends the child alone. Lock-free, for signal handlers.
namespace corvelin::crash_under_way {

// A crash by `signal` is under way on the calling thread. Through the
// library's own handler a crash ends the process: it is never left.
void enter(int signal) noexcept;

// While it lives, a crash by `signal` is under way on the calling thread: the
// host's hook gets control back once it ends.
class scope {
public:
    explicit scope(int signal) noexcept;
    ~scope();

    scope(scope const&) = delete;
    scope& operator=(scope const&) = delete;

private:
    std::size_t entry_;
};

// The signal of a crash under way; 0 when none is.
int signal() noexcept;

// Waits until no crash is under way, `timeout_ns` at most; true when none
// is.
bool wait_until_none(unsigned long long timeout_ns) noexcept;

}  // namespace corvelin::crash_under_way
