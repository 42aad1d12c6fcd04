#pragma once

#include <cstdint>

// Host code that the crash path runs once the files are written (the host's
// log callback) may never return: it may wait for a lock that the crashed
// thread holds, the allocator's when the game died inside it, or its own.
// A watcher thread, started just before that code runs, ends the process by
// the crash signal with its default action should the code still run when
// the deadline passes.
namespace corvelin::host_code_deadline {

constexpr std::uint64_t deadline_ns = 2000000000ull;

// One at a time: the caller holds the crash-dump lock and the crash path's
// signal hold. Async-signal-safe.
class watch {
public:
    // Starts the watcher for a crash by `signal` (by SIGKILL should the
    // default action of `signal` not end a process).
    explicit watch(int signal) noexcept;
    // The host code has returned: tells the watcher to stop.
    ~watch();

    watch(watch const&) = delete;
    watch& operator=(watch const&) = delete;

    // False when no watcher could be started: no host code may run then.
    bool started() const noexcept { return started_; }

private:
    bool started_ = false;
};

// In a forked child: the watcher running at the fork is its parent's, and
// the child's own first one would otherwise wait for it to end.
void forget_watcher() noexcept;

}  // namespace corvelin::host_code_deadline
