/*
 * Packs a task's process id, thread id and folded start time into one 64-bit word, and checks such
 * words against tasks. pack and the private decoders share one fixed bit layout. names compares a
 * word with a known task, while still_runs and the two callers above it probe the live system
 * through signal 0, the /proc record and kcmp.
 */
#include "diagnostics/crash/crash_task.h"

#include <linux/kcmp.h>

#include "diagnostics/crash/crash_syscalls.h"
#include "diagnostics/crash/thread_record.h"

namespace corvelin::crash_task {

namespace {

// Process ids sit in bits 42 to 63 and thread ids in bits 20 to 41; bits below 20 hold the start
// code and the reserved low bits.
constexpr unsigned id_bits = 22;
constexpr std::uint64_t id_mask = (std::uint64_t{1} << id_bits) - 1;
constexpr unsigned thread_shift = 64 - 2 * id_bits;
constexpr unsigned process_shift = thread_shift + id_bits;

}  // namespace

id current_ids() noexcept { return {crash_sys::getpid(), crash_sys::gettid(), unknown_start}; }

id current() noexcept {
    id task = current_ids();
    thread_record::record const found = thread_record::read(task.process, task.thread);
    // When /proc cannot be read, start stays unknown_start, which pack stores as start code 0.
    if (found.start_read) {
        task.start = found.start;
    }
    return task;
}

std::uint64_t word_layout::start_code(std::uint64_t start) const noexcept {
    // With 12 start bits the period is 4095: a start of 5000 ticks gives 5000 % 4095 + 1 = 906, so
    // codes run from 1 to 4095 and 0 stays free for unknown.
    std::uint64_t const period = (std::uint64_t{1} << start_bits_) - 1;
    return start == unknown_start ? 0 : start % period + 1;
}

std::uint64_t word_layout::start_code_of(std::uint64_t word) const noexcept {
    return (word >> reserved_bits_) & ((std::uint64_t{1} << start_bits_) - 1);
}

id word_layout::ids_of(std::uint64_t word) const noexcept {
    return {static_cast<pid_t>((word >> process_shift) & id_mask), static_cast<pid_t>((word >> thread_shift) & id_mask),
            unknown_start};
}

std::uint64_t word_layout::pack(id task) const noexcept {
    return ((static_cast<std::uint64_t>(task.process) & id_mask) << process_shift) |
           ((static_cast<std::uint64_t>(task.thread) & id_mask) << thread_shift) |
           (start_code(task.start) << reserved_bits_);
}

pid_t word_layout::process_of(std::uint64_t word) const noexcept { return ids_of(word).process; }

bool word_layout::names(std::uint64_t word, id task) const noexcept {
    id const named = ids_of(word);
    if (named.process != task.process || named.thread != task.thread) {
        return false;
    }
    std::uint64_t const kept = start_code_of(word);
    std::uint64_t const given = start_code(task.start);
    // An unknown start on either side matches, so a word packed before the start was read still
    // names its thread.
    return kept == 0 || given == 0 || kept == given;
}

bool word_layout::still_runs(std::uint64_t word) const noexcept {
    id const task = ids_of(word);
    if (crash_sys::tgkill(task.process, task.thread, 0) != 0) {
        return false;
    }
    // A process that has ended stays listed, and answers signals, until it
    // is reaped. One that answers but is not listed is as good as unknown:
    // the /proc in sight may be an empty one a sandbox mounted, or one of
    // another pid namespace.
    thread_record::record const found = thread_record::read(task.process, task.thread);
    switch (found.found) {
        case thread_record::state::ended:
            return false;
        case thread_record::state::not_listed:
        case thread_record::state::unknown:
            return true;
        case thread_record::state::running:
            break;
    }
    // Only a listed, running task with both starts known can fail here, as when its ids were
    // handed out again.
    std::uint64_t const kept = start_code_of(word);
    return kept == 0 || !found.start_read || start_code(found.start) == kept;
}

bool word_layout::names_live_thread_here(std::uint64_t word) const noexcept {
    return process_of(word) == crash_sys::getpid() && still_runs(word);
}

bool word_layout::names_sharer_of_this_memory(std::uint64_t word) const noexcept {
    pid_t const here = crash_sys::getpid();
    pid_t const process = process_of(word);
    if (process == here || !still_runs(word)) {
        return false;
    }
    int const compared = crash_sys::kcmp(here, process, KCMP_VM);
    // A nonnegative answer is a real comparison; -ESRCH means the other process is gone, and any
    // other error, such as a refused kcmp, counts as sharing.
    if (compared >= 0) {
        return compared == 0;
    }
    return compared != -ESRCH;
}

}  // namespace corvelin::crash_task
