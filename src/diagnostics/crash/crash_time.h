#pragma once

#include <cstddef>

namespace corvelin {

// A text prepared for the crash path: `size` bytes at `data`, or
// {nullptr, 0} when there is none.
struct crash_text {
    char const* data;
    std::size_t size;
};

// The process-wide mark of a crash under way. The crash path sets it before
// it reads anything published for it; from then on nothing published for
// the crash path is ever freed, so a signal handler may read it without
// allocating or locking.
namespace crash_time {

// Sets the mark; it is never cleared. Safe in a signal handler.
void begin() noexcept;
bool has_begun() noexcept;

}  // namespace crash_time

}  // namespace corvelin
