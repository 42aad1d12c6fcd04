#pragma once

#include <cstddef>

#include "diagnostics/crash/minidump_writer.h"
#include "diagnostics/crash/thread_stopper.h"

// Writes the dump of a crash with every thread's registers and stack: the
// other threads are held still by the thread stopper while the crashing
// thread writes; where tracing is refused (a ptrace policy, a sandbox) the
// crashing thread writes a dump of itself alone.
namespace corvelin::thread_capture {

enum class outcome {
    all_threads,
    // The dump of every thread could not be had: it holds the crashing
    // thread alone.
    crashing_thread_only,
    // Not even that could be written whole.
    failed,
};

struct dump_result {
    outcome written;
    // The error number of the write the file refused (EFBIG, ENOSPC): the
    // reason for `failed`, or for `crashing_thread_only` when the dump of
    // every thread did not fit. 0 there means the other threads could not
    // be stopped, for the reason below.
    int write_error;
    thread_stopper::outcome stop;
    int stop_error;
    // The threads the process had at the crash (those that ended while it
    // was being stopped not counted), and those the dump holds: fewer when
    // some could not be stopped or did not fit.
    std::size_t threads_in_process;
    std::size_t threads_in_dump;
};

// Everything a dump needs, reserved when the handler is installed.
struct arena {
    static constexpr std::size_t max_threads = thread_stopper::shared_state::max_threads;

    minidump::crash_facts facts;
    minidump::thread_state threads[max_threads];
    minidump::workspace workspace;
    thread_stopper::shared_state stopper;
};
static_assert(arena::max_threads <= minidump::workspace::max_threads);

// Maps an arena; null when the memory cannot be had.
arena* reserve() noexcept;
void release(arena* space) noexcept;

// Writes the dump into `fd`, an empty file, for the crash in `space.facts`.
// It needs far more stack than a crash may be entered on: the caller runs
// on the crash stack. The other threads stay held until `let_threads_go`,
// which follows whatever the outcome: the caller gives the dump its name
// first, so that no signal that came in meanwhile, taken by the first
// thread to run again, ends the process with the dump still nameless.
dump_result write_dump(arena& space, int fd) noexcept;
void let_threads_go(arena& space) noexcept;

}  // namespace corvelin::thread_capture
