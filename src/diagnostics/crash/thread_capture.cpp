#include "diagnostics/crash/thread_capture.h"

#include <sys/mman.h>

#include <new>

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::thread_capture {

namespace {

// What a thread whose floating-point registers could not be read shows.
constexpr user_fpregs_struct no_fp_registers{};

// The stopper's findings as the dump's thread list: the listing's order,
// the crashing thread with the registers of its fault, threads that could
// not be stopped or read left out.
std::size_t gather_threads(arena& space) noexcept {
    minidump::crash_facts const& facts = space.facts;
    thread_stopper::shared_state const& stopper = space.stopper;
    std::size_t kept = 0;
    bool crashing_thread_kept = false;
    for (std::size_t i = 0; i < stopper.thread_count; ++i) {
        thread_stopper::listed_thread const& listed = stopper.threads[i];
        minidump::thread_state& kept_state = space.threads[kept];
        if (listed.thread_id == facts.thread_id) {
            // Its registers under ptrace would show the signal handler, not
            // the fault.
            kept_state.thread_id = listed.thread_id;
            kept_state.context = facts.context;
            crashing_thread_kept = true;
            ++kept;
        } else if (listed.registers_read) {
            kept_state.thread_id = listed.thread_id;
            minidump::context_from_ptrace(listed.registers,
                                          listed.fp_registers_read ? listed.fp_registers : no_fp_registers,
                                          kept_state.context);
            ++kept;
        }
    }
    if (!crashing_thread_kept && kept < arena::max_threads) {
        space.threads[kept].thread_id = facts.thread_id;
        space.threads[kept].context = facts.context;
        ++kept;
    }
    return kept;
}

}  // namespace

dump_result write_dump(arena& space, int fd) noexcept {
    thread_stopper::shared_state& stopper = space.stopper;
    stopper.process_id = space.facts.process_id;
    stopper.crashing_thread_id = space.facts.thread_id;
    thread_stopper::outcome const stop = thread_stopper::stop_others(stopper);
    int const stop_error = stopper.error;
    // Unlisted, the process is known to have the crashing thread at least.
    std::size_t const listed = stopper.threads_in_listing > stopper.threads_ended
                                   ? stopper.threads_in_listing - stopper.threads_ended
                                   : 0;
    std::size_t const threads_in_process = listed > 0 ? listed : 1;
    int every_thread_error = 0;
    std::size_t threads_in_dump = 0;
    if (stop == thread_stopper::outcome::stopped) {
        threads_in_dump = gather_threads(space);
        every_thread_error = minidump::write(fd, space.facts, space.threads, threads_in_dump, space.workspace);
    }
    if (stop == thread_stopper::outcome::stopped && every_thread_error == 0) {
        return {outcome::all_threads, 0, stop, 0, threads_in_process, threads_in_dump};
    }
    // Whatever a failed attempt left in the file goes.
    crash_sys::ftruncate(fd, 0);
    space.threads[0].thread_id = space.facts.thread_id;
    space.threads[0].context = space.facts.context;
    int const crashing_thread_error = minidump::write(fd, space.facts, space.threads, 1, space.workspace);
    return crashing_thread_error == 0
               ? dump_result{outcome::crashing_thread_only, every_thread_error, stop, stop_error, threads_in_process, 1}
               : dump_result{outcome::failed, crashing_thread_error, stop, stop_error, threads_in_process, 0};
}

void let_threads_go(arena& space) noexcept { thread_stopper::release(space.stopper); }

arena* reserve() noexcept {
    void* const memory =
        mmap(nullptr, sizeof(arena), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    auto* const space = new (memory) arena;
    thread_stopper::protect(space->stopper);
    return space;
}

void release(arena* space) noexcept {
    if (space != nullptr) {
        munmap(space, sizeof(arena));
    }
}

}  // namespace corvelin::thread_capture
