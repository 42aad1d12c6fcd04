#pragma once

#include <atomic>
#include <functional>

namespace corvelin {

// Sleeps in 10 ns steps until `limit_ns` nanoseconds of sleep have been asked
// for or another thread sets `flag`; the flag is cleared on return in every
// case. A limit below 1 only clears the flag.
void limited_spin_lock(long long limit_ns, std::atomic<bool>& flag);

// Calls `done` before each 10 ns step and stops when it answers true or after
// `limit_ns` nanoseconds of sleep; a limit below 1 returns without calling
// it. An empty `done` stops at once: there is nothing to wait for.
void limited_spin_lock(long long limit_ns, std::function<bool()> done);

}  // namespace corvelin
