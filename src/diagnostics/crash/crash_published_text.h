#pragma once

#include <atomic>
#include <string_view>

#include "diagnostics/crash/crash_time.h"

namespace corvelin {

// A ready copy of a text that the crash path writes into a file.
//
// The writer swaps in a new copy and frees the old one only when no crash
// has begun after the swap; the crash path marks the crash begun before it
// reads the pointer. With both sides sequentially consistent, a reader who
// could still hold the old copy makes the writer keep it: a copy is never
// freed under the reader.
//
// Constant-initialised and never freed at exit, so it can be read at any
// moment of the process's life. Writers must not run concurrently: their
// owner serialises them.
class crash_published_text {
public:
    constexpr crash_published_text() noexcept = default;
    crash_published_text(crash_published_text const&) = delete;
    crash_published_text& operator=(crash_published_text const&) = delete;

    // Publishes a copy of `text`.
    void publish(std::string_view text);
    // Publishes nothing: readers get {nullptr, 0}.
    void withdraw() noexcept;

    // The current copy. Marks the crash begun first, so the copy stays
    // valid for the rest of the process. Safe in a signal handler.
    crash_text read_for_crash() const noexcept;

private:
    void replace(char* next) noexcept;

    // Each copy: a pointer (the next retired copy), a size_t byte count,
    // then the bytes.
    std::atomic<char*> current_{nullptr};
    // Copies swapped out after a crash began: kept, and kept reachable.
    char* retired_ = nullptr;
};

}  // namespace corvelin
