#pragma once

#include <cstddef>

#include "diagnostics/minidump_writer.h"

// Writes the dump of a crash with every thread's registers and stack. A
// process cannot trace its own threads, so a helper process cloned from the
// crashing thread stops them with ptrace, reads them and writes the dump;
// where tracing is refused (a ptrace policy, a sandbox) the crashing thread
// writes a dump of itself alone.
namespace corvelin::thread_capture {

// Everything a dump needs, reserved when the handler is installed.
struct arena {
    static constexpr std::size_t max_threads = 1024;
    static constexpr std::size_t helper_stack_size = 256 * 1024;

    minidump::crash_facts facts;
    minidump::thread_state threads[max_threads];
    unsigned char stop_states[max_threads];  // the helper's, per listed thread
    minidump::workspace workspace;
    int dump_fd;
    int go_pipe[2];
    int result_pipe[2];
    alignas(64) unsigned char helper_stack[helper_stack_size];
};

// Maps an arena; null when the memory cannot be had.
arena* reserve() noexcept;
void release(arena* space) noexcept;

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
    // every thread did not fit. 0 there means tracing was refused or failed.
    int write_error;
};

// Writes the dump into `fd`, an empty file, for the crash in `space.facts`.
dump_result write_dump(arena& space, int fd) noexcept;

}  // namespace corvelin::thread_capture
