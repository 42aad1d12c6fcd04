#pragma once

#include <cstddef>

namespace corvelin {

// Gives the calling thread an alternate signal stack for its lifetime, so a
// stack overflow on it still reaches the crash handler with room to write a
// dump. A thread that already has one (the host's, a sanitizer's) keeps it.
// The library's own threads get theirs through library_thread.
class thread_signal_stack {
public:
    thread_signal_stack() noexcept;
    ~thread_signal_stack();

    thread_signal_stack(thread_signal_stack const&) = delete;
    thread_signal_stack& operator=(thread_signal_stack const&) = delete;

    // Room for the crash handler's own frames; the guard page comes on top.
    static constexpr std::size_t size = 128 * 1024;

private:
    void* mapping_ = nullptr;
};

// Gives the calling thread an alternate signal stack for the rest of the
// process's life unless it has one; true when it has one afterwards. For the
// host's thread that installs the crash handler.
bool ensure_signal_stack_for_process_life() noexcept;

}  // namespace corvelin
