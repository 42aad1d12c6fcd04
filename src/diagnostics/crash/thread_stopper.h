#pragma once

#include <sys/types.h>
#include <sys/user.h>

#include <cstddef>
#include <cstdint>

// Holds every other thread of a crashing process still, with its registers
// read, while the crashing thread writes the dump. A process cannot trace
// its own threads, so a helper process does it. Cloned from the crashing
// thread, the helper shares the process's memory: its start copies nothing
// of the address space, however large the game's heap. It touches only the
// state below and its own stack, issues raw system calls only, reports
// through a word of that state that both sides wait on with deadlines, and
// ends with the crashing thread, even one that dies before the helper has
// made its first step.
namespace corvelin::thread_stopper {

struct listed_thread {
    pid_t thread_id;
    std::uint8_t stop;  // the helper's own bookkeeping
    bool registers_read;
    bool fp_registers_read;
    user_regs_struct registers;
    user_fpregs_struct fp_registers;
};

// Reserved when the crash handler is installed.
struct shared_state {
    static constexpr std::size_t max_threads = 1024;
    static constexpr std::size_t page_size = 4096;
    static constexpr std::size_t stack_size = 64 * 1024;
    static constexpr std::size_t listing_size = 32 * 1024;

    pid_t process_id;
    pid_t crashing_thread_id;
    pid_t helper;
    // Why the stop did not come about: the error number of the call that
    // failed (the clone, the listing, the first ptrace refused); 0 unknown.
    int error;
    // The kernel puts the helper's id here at the clone and clears it,
    // waking any waiter, when the helper ends, whatever ends it; between
    // the two the sides hand each other the steps of the stop.
    std::uint32_t progress;
    // The helper's last step, kept after its end has cleared `progress`.
    std::uint32_t last_step;
    // Every thread the listing showed, those past `max_threads` included,
    // and of the listed ones, those that ended before they could be stopped
    // (a main thread that ended before the crash, listed until the process
    // ends, among them): with them a dump tells how many threads it leaves
    // out.
    std::size_t threads_in_listing;
    std::size_t threads_ended;
    // The process's threads, the crashing one always among them (without
    // registers), up to `max_threads`.
    std::size_t thread_count;
    listed_thread threads[max_threads];
    alignas(8) unsigned char listing[listing_size];
    // An overflow of the helper's stack faults on this page.
    alignas(page_size) unsigned char guard_page[page_size];
    alignas(16) unsigned char stack[stack_size];
};

// Makes the guard page fault; once, on memory just mapped for the state.
void protect(shared_state& state) noexcept;

enum class outcome {
    stopped,
    // A ptrace policy or a sandbox forbids tracing.
    refused,
    // The process's threads could not be listed (no /proc).
    unlisted,
    failed,
};

// From the crashing thread, whose process and thread ids `state` is given:
// stops every other thread and reads its registers; `state.error` tells why
// when it cannot. Whatever the outcome, `release` follows.
outcome stop_others(shared_state& state) noexcept;

// Lets the stopped threads go and reaps the helper.
void release(shared_state& state) noexcept;

}  // namespace corvelin::thread_stopper
