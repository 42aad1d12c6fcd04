/*
 * Drives the library by calling cvl_tick in a loop, about every 5 ms, until a condition holds or a
 * steady-clock deadline passes.
 */
#include "support/host_ticks.h"

#include <thread>

#include "corvelin/cvl_http.h"

namespace corvelin::test {

bool tick_until(std::function<bool()> const& done, std::chrono::milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        cvl_tick();
        if (done()) {
            return true;
        }
        // Checked after done, so a tick that lands past the deadline still counts.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void tick_for(std::chrono::milliseconds duration) {
    tick_until([] { return false; }, duration);
}

}  // namespace corvelin::test
