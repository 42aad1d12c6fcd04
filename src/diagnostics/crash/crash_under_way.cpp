#include "diagnostics/crash/crash_under_way.h"

#include <atomic>
#include <cstdint>

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::crash_under_way {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "read and written in signal handlers");

constexpr std::uint64_t poll_ns = 1000000;

// Sequentially consistent throughout: a teardown unpublishes its handler and
// then reads `inside`, a crash adds itself and then reads the handler, so at
// least one of the two sees the other.
std::atomic<int> inside{0};
// Of the latest crash to come in; written before it is counted.
std::atomic<int> latest_signal{0};

}  // namespace

void enter(int signal) noexcept {
    latest_signal.store(signal);
    inside.fetch_add(1);
}

scope::scope(int signal) noexcept { enter(signal); }

scope::~scope() { inside.fetch_sub(1); }

int signal() noexcept { return inside.load() > 0 ? latest_signal.load() : 0; }

bool wait_until_none(unsigned long long timeout_ns) noexcept {
    std::uint64_t const start = crash_sys::monotonic_ns();
    while (inside.load() > 0) {
        if (crash_sys::monotonic_ns() - start >= timeout_ns) {
            return false;
        }
        crash_sys::sleep_ns(poll_ns);
    }
    return true;
}

}  // namespace corvelin::crash_under_way
