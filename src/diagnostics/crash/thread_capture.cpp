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
    space.stopper.process_id = space.facts.process_id;
    space.stopper.crashing_thread_id = space.facts.thread_id;
    thread_stopper::outcome const stop = thread_stopper::stop_others(space.stopper);
    int const stop_error = space.stopper.error;
    int every_thread_error = 0;
    if (stop == thread_stopper::outcome::stopped) {
        every_thread_error =
            minidump::write(fd, space.facts, space.threads, gather_threads(space), space.workspace);
    }
    thread_stopper::release(space.stopper);
    if (stop == thread_stopper::outcome::stopped && every_thread_error == 0) {
        return {outcome::all_threads, 0, stop, 0};
    }
    // Whatever a failed attempt left in the file goes.
    crash_sys::ftruncate(fd, 0);
    space.threads[0].thread_id = space.facts.thread_id;
    space.threads[0].context = space.facts.context;
    int const crashing_thread_error = minidump::write(fd, space.facts, space.threads, 1, space.workspace);
    return crashing_thread_error == 0
               ? dump_result{outcome::crashing_thread_only, every_thread_error, stop, stop_error}
               : dump_result{outcome::failed, crashing_thread_error, stop, stop_error};
}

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
