/*
 * Bounded waits that sleep in fixed 10 ns nanosleep steps, resuming a step that a signal cut
 * short.
 */
#include "foundation/spin_wait.h"

#include <cerrno>
#include <ctime>

namespace corvelin {

namespace {

constexpr long long step_ns = 10;

void sleep_one_step() {
    timespec remaining{0, step_ns};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace

void limited_spin_lock(long long limit_ns, std::atomic<bool>& flag) {
    if (limit_ns >= 1 && !flag.load(std::memory_order_acquire)) {
        long long slept = 0;
        do {
            slept += step_ns;
            sleep_one_step();
        } while (slept < limit_ns && !flag.load(std::memory_order_acquire));
    }
    flag.store(false, std::memory_order_release);
}

void limited_spin_lock(long long limit_ns, std::function<bool()> done) {
    if (limit_ns < 1 || !done) {
        return;
    }
    long long slept = 0;
    while (!done()) {
        slept += step_ns;
        sleep_one_step();
        // The last step is not followed by another call to done.
        if (slept >= limit_ns) {
            return;
        }
    }
}

}  // namespace corvelin
