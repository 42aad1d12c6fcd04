#include "diagnostics/crash/crash_under_way.h"

#include <atomic>
#include <cstdint>

#include "diagnostics/crash/crash_end.h"
#include "diagnostics/crash/crash_syscalls.h"
#include "diagnostics/crash/crash_task.h"

namespace corvelin::crash_under_way {

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read and written in signal handlers");

constexpr std::uint64_t poll_ns = 1000000;
// Threads crashing at once, each in an entry of its own; more than that are
// counted without their thread, and then count until the process ends.
constexpr std::size_t max_entries = 128;
constexpr std::size_t no_entry = max_entries;
constexpr std::uint64_t signal_mask = 0xFF;

// Each entry: the task (crash_task::pack) and the signal in the low byte; 0
// when free. Sequentially consistent throughout: a teardown unpublishes its
// handler and then reads the entries, a crash takes an entry and then reads
// the handler, so at least one of the two sees the other.
std::atomic<std::uint64_t> entries[max_entries];
// The process and the signal of a crash that found no entry.
std::atomic<std::uint64_t> uncounted{0};

int signal_of(std::uint64_t entry) noexcept { return static_cast<int>(entry & signal_mask); }

// Only a thread of this very process counts: a child made with vfork shares
// this memory until its exec, and its crash there is its own (the parent
// waits meanwhile); a forked child inherits the entries of its parent.
bool counts(std::uint64_t entry) noexcept {
    return entry != 0 && crash_task::is_live_thread_here(crash_task::unpack(entry));
}

// An entry nobody can still be using: of a thread that has ended, or of a
// process that no longer runs in this memory.
bool left_behind(std::uint64_t entry) noexcept {
    return entry != 0 && !counts(entry) && !crash_task::shares_this_memory(crash_task::unpack(entry));
}

std::uint64_t record_of(int signal) noexcept {
    return crash_task::pack(crash_task::current()) | (static_cast<std::uint64_t>(signal) & signal_mask);
}

std::size_t take_entry(std::uint64_t entry) noexcept {
    for (std::size_t i = 0; i < max_entries; ++i) {
        std::uint64_t expected = 0;
        if (entries[i].compare_exchange_strong(expected, entry)) {
            return i;
        }
    }
    // Full: entries that children made with vfork left behind as they
    // crashed give way, so that the table never fills up for good.
    for (std::size_t i = 0; i < max_entries; ++i) {
        std::uint64_t expected = entries[i].load();
        if (left_behind(expected) && entries[i].compare_exchange_strong(expected, entry)) {
            return i;
        }
    }
    uncounted.store(entry);
    return no_entry;
}

// The signal of the first entry that counts, a crash signal before any
// other; 0 when none counts.
int first_signal() noexcept {
    int found = 0;
    for (auto const& slot : entries) {
        std::uint64_t const entry = slot.load();
        if (counts(entry)) {
            if (crash_end::is_crash_signal(signal_of(entry))) {
                return signal_of(entry);
            }
            found = found != 0 ? found : signal_of(entry);
        }
    }
    std::uint64_t const without_entry = uncounted.load();
    if (without_entry != 0 && crash_task::unpack(without_entry).process == crash_sys::getpid() &&
        (found == 0 || crash_end::is_crash_signal(signal_of(without_entry)))) {
        return signal_of(without_entry);
    }
    return found;
}

}  // namespace

void enter(int signal) noexcept { take_entry(record_of(signal)); }

void leave(int signal) noexcept {
    std::uint64_t const record = record_of(signal);
    for (auto& slot : entries) {
        std::uint64_t own = record;
        slot.compare_exchange_strong(own, 0);
    }
    std::uint64_t own = record;
    uncounted.compare_exchange_strong(own, 0);
}

scope::scope(int signal) noexcept : record_(record_of(signal)), entry_(take_entry(record_)) {}

scope::~scope() {
    // Only while it is still this crash's: another process that found it
    // left behind may have given it to a crash of its own since.
    std::uint64_t own = record_;
    if (entry_ != no_entry) {
        entries[entry_].compare_exchange_strong(own, 0);
    }
}

int signal() noexcept { return first_signal(); }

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

void forget_all() noexcept {
    for (auto& slot : entries) {
        slot.store(0);
    }
    uncounted.store(0);
}

}  // namespace corvelin::crash_under_way
