#include "diagnostics/crash/crash_under_way.h"

#include <atomic>
#include <cstdint>

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::crash_under_way {

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read and written in signal handlers");

constexpr std::uint64_t poll_ns = 1000000;
// Threads crashing at once, each in an entry of its own; more than that are
// counted without their thread, and then count until the process ends.
constexpr std::size_t max_entries = 128;
constexpr std::size_t no_entry = max_entries;

// Each entry: the thread's id in the high half, the signal in the low half;
// 0 when free. Sequentially consistent throughout: a teardown unpublishes
// its handler and then reads the entries, a crash takes an entry and then
// reads the handler, so at least one of the two sees the other.
std::atomic<std::uint64_t> entries[max_entries];
std::atomic<int> uncounted_signal{0};

std::size_t take_entry(int signal) noexcept {
    std::uint64_t const entry = (static_cast<std::uint64_t>(crash_sys::gettid()) << 32) |
                                static_cast<std::uint32_t>(signal);
    for (std::size_t i = 0; i < max_entries; ++i) {
        std::uint64_t expected = 0;
        if (entries[i].compare_exchange_strong(expected, entry)) {
            return i;
        }
    }
    uncounted_signal.store(signal);
    return no_entry;
}

}  // namespace

void enter(int signal) noexcept { take_entry(signal); }

scope::scope(int signal) noexcept : entry_(take_entry(signal)) {}

scope::~scope() {
    if (entry_ != no_entry) {
        entries[entry_].store(0);
    }
}

int signal() noexcept {
    for (auto const& slot : entries) {
        std::uint64_t const entry = slot.load();
        // A task of another process does not count: a child made with vfork
        // shares this memory until its exec, and its crash there is its own
        // (the parent waits meanwhile). Nor does a thread that has ended.
        if (entry != 0 && crash_sys::tgkill(crash_sys::getpid(), static_cast<pid_t>(entry >> 32), 0) == 0) {
            return static_cast<int>(entry & 0xFFFFFFFFu);
        }
    }
    return uncounted_signal.load();
}

bool wait_until_none(unsigned long long timeout_ns) noexcept {
    std::uint64_t const start = crash_sys::monotonic_ns();
    while (signal() != 0) {
        if (crash_sys::monotonic_ns() - start >= timeout_ns) {
            return false;
        }
        crash_sys::sleep_ns(poll_ns);
    }
    return true;
}

}  // namespace corvelin::crash_under_way
