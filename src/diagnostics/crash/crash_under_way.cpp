#include "diagnostics/crash/crash_under_way.h"

#include <atomic>
#include <cstdint>

#include "diagnostics/crash/crash_end.h"
#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::crash_under_way {

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read and written in signal handlers");

constexpr std::uint64_t poll_ns = 1000000;
// Threads crashing at once, each in an entry of its own; more than that are
// counted without their thread, and then count until the process ends.
constexpr std::size_t max_entries = 128;
constexpr std::size_t no_entry = max_entries;
constexpr std::uint64_t signal_mask = 0xFF;

// Each entry: the task (as `layout` packs it, its start as exact as 12 bits
// keep it) and the signal in the low byte; 0 when free. Sequentially
// consistent throughout: a teardown unpublishes its handler and then reads
// the entries, a crash takes an entry and then reads the handler, so at
// least one of the two sees the other.
std::atomic<std::uint64_t> entries[max_entries];
// The process and the signal of a crash that found no entry.
std::atomic<std::uint64_t> uncounted{0};
constexpr crash_task::word_layout layout{8};

int signal_of(std::uint64_t entry) noexcept { return static_cast<int>(entry & signal_mask); }

// Only a thread of this very process counts: a child made with vfork shares
// this memory until its exec, and its crash there is its own (the parent
// waits meanwhile); a forked child inherits the entries of its parent.
bool counts(std::uint64_t entry) noexcept { return entry != 0 && layout.names_live_thread_here(entry); }

// An entry nobody can still be using: of a thread that has ended, or of a
// process that no longer runs in this memory.
bool left_behind(std::uint64_t entry) noexcept {
    return entry != 0 && !counts(entry) && !layout.names_sharer_of_this_memory(entry);
}

std::uint64_t record_of(crash_task::id task, int signal) noexcept {
    return layout.pack(task) | (static_cast<std::uint64_t>(signal) & signal_mask);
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

struct taken {
    std::uint64_t record;
    std::size_t entry;
    crash_task::id self;
};

// The entry is taken with the thread's ids alone, at once, and completed
// with its start once read: until then it names the thread by its ids.
taken take(int signal) noexcept {
    std::uint64_t const first = record_of(crash_task::current_ids(), signal);
    std::size_t const entry = take_entry(first);
    crash_task::id const self = crash_task::current();
    std::uint64_t const whole = record_of(self, signal);
    std::atomic<std::uint64_t>& slot = entry != no_entry ? entries[entry] : uncounted;
    std::uint64_t expected = first;
    bool const completed = whole == first || slot.compare_exchange_strong(expected, whole);
    return {completed ? whole : first, entry, self};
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
    if (without_entry != 0 && layout.process_of(without_entry) == crash_sys::getpid() &&
        (found == 0 || crash_end::is_crash_signal(signal_of(without_entry)))) {
        return signal_of(without_entry);
    }
    return found;
}

}  // namespace

crash_task::id enter(int signal) noexcept { return take(signal).self; }

void leave(crash_task::id self, int signal) noexcept {
    auto const leave_own = [self, signal](std::atomic<std::uint64_t>& slot) {
        std::uint64_t own = slot.load();
        if (own != 0 && signal_of(own) == signal && layout.names(own, self)) {
            slot.compare_exchange_strong(own, 0);
        }
    };
    for (auto& slot : entries) {
        leave_own(slot);
    }
    leave_own(uncounted);
}

scope::scope(int signal) noexcept {
    taken const own = take(signal);
    record_ = own.record;
    entry_ = own.entry;
    self_ = own.self;
}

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
