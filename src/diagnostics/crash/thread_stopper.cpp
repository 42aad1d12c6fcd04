#include "diagnostics/crash/thread_stopper.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include "diagnostics/crash/crash_syscalls.h"
#include "diagnostics/crash/thread_record.h"

namespace corvelin::thread_stopper {

namespace {

constexpr std::uint64_t millisecond = 1000000;
// The helper waits this long for the crashing thread's go-ahead.
constexpr std::uint64_t go_timeout_ns = 2000 * millisecond;
// Waiting on after the last thread stopped; a thread in an uninterruptible
// wait is left out.
constexpr std::uint64_t stop_timeout_ns = 500 * millisecond;
// All threads together; what is left after it is left out.
constexpr std::uint64_t all_stops_timeout_ns = 2500 * millisecond;
// The crashing thread waits this long for the helper's report, then writes
// alone; the helper holds the threads this long for the dump.
constexpr std::uint64_t helper_timeout_ns = 5000 * millisecond;
constexpr std::uint64_t reap_timeout_ns = 500 * millisecond;

// Steps of the stop in `progress`, above any thread id; 0 once the helper
// has ended.
constexpr std::uint32_t helper_ended = 0;
constexpr std::uint32_t go_ahead = 0x80000001u;
constexpr std::uint32_t threads_stopped = 0x80000002u;
constexpr std::uint32_t tracing_refused = 0x80000003u;
constexpr std::uint32_t threads_released = 0x80000004u;
constexpr std::uint32_t threads_unlisted = 0x80000005u;

enum stop_state : std::uint8_t { not_stopped, stop_pending, stop_done };

// The kernel's record, set without the C library.
struct kernel_sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

// What runs in the helper is built without sanitizers (CORVELIN_UNINSTRUMENTED)
// and calls nothing but itself and raw system calls.

// Waits until `word` no longer holds `seen` or the deadline has passed;
// answers what it holds then. Both sides wait with it.
CORVELIN_UNINSTRUMENTED std::uint32_t await_change(std::uint32_t* word, std::uint32_t seen,
                                                   std::uint64_t deadline) noexcept {
    for (;;) {
        std::uint32_t const current = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        std::uint64_t const now = crash_sys::monotonic_ns();
        if (current != seen || now >= deadline) {
            return current;
        }
        timespec const remaining = crash_sys::to_timespec(deadline - now);
        crash_sys::futex_wait(word, seen, &remaining);
    }
}

CORVELIN_UNINSTRUMENTED void publish(shared_state& state, std::uint32_t step) noexcept {
    __atomic_store_n(&state.last_step, step, __ATOMIC_RELEASE);
    __atomic_store_n(&state.progress, step, __ATOMIC_RELEASE);
    crash_sys::futex_wake(&state.progress);
}

CORVELIN_UNINSTRUMENTED std::size_t append(char* out, std::size_t at, char const* text) noexcept {
    while (*text != '\0') {
        out[at++] = *text++;
    }
    return at;
}

// The process's thread ids, from its task folder ("/proc/self" would be the
// helper's own); false, the reason in `state.error`, when it cannot be read.
CORVELIN_UNINSTRUMENTED bool list_threads(shared_state& state) noexcept {
    state.thread_count = 0;
    state.threads_in_listing = 0;
    char digits[16];
    std::size_t digit_count = 0;
    for (auto value = static_cast<std::uint32_t>(state.process_id); value != 0 || digit_count == 0; value /= 10) {
        digits[digit_count++] = static_cast<char>('0' + value % 10);
    }
    char path[48];
    std::size_t size = append(path, 0, "/proc/");
    while (digit_count > 0) {
        path[size++] = digits[--digit_count];
    }
    size = append(path, size, "/task");
    path[size] = '\0';
    int const fd = crash_sys::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        state.error = -fd;
        return false;
    }
    for (;;) {
        long const size = crash_sys::getdents(fd, state.listing, shared_state::listing_size);
        if (size <= 0) {
            break;
        }
        for (long at = 0; at < size;) {
            auto const* entry = reinterpret_cast<dirent64 const*>(state.listing + at);
            at += entry->d_reclen;
            pid_t thread_id = 0;
            char const* name = entry->d_name;
            for (; *name >= '0' && *name <= '9'; ++name) {
                thread_id = thread_id * 10 + (*name - '0');
            }
            if (*name != '\0' || thread_id <= 0) {
                continue;
            }
            ++state.threads_in_listing;
            // The last place is kept for the crashing thread, wherever it
            // comes in the listing: a dump without it has no crash to show.
            std::size_t const count = state.thread_count;
            bool const room = count + 1 < shared_state::max_threads || thread_id == state.crashing_thread_id;
            if (room && count < shared_state::max_threads) {
                listed_thread& listed = state.threads[count];
                listed.thread_id = thread_id;
                listed.stop = not_stopped;
                listed.registers_read = false;
                listed.fp_registers_read = false;
                state.thread_count = count + 1;
            }
        }
    }
    crash_sys::close(fd);
    return true;
}

// A stop reported for `thread_id`; false when it was not awaited. Stops come
// about in the order of the interrupts, so the search starts after the last.
CORVELIN_UNINSTRUMENTED bool note_stop(shared_state& state, pid_t thread_id, int status, std::size_t& hint) noexcept {
    std::size_t const count = state.thread_count;
    for (std::size_t step = 0; step < count; ++step) {
        std::size_t const i = (hint + step) % count;
        listed_thread& listed = state.threads[i];
        if (listed.thread_id == thread_id && listed.stop == stop_pending) {
            listed.stop = WIFSTOPPED(status) ? stop_done : not_stopped;
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                ++state.threads_ended;
            }
            hint = i + 1;
            return true;
        }
    }
    return false;
}

// Blocks until the pending threads have stopped: each stop sends the tracer
// SIGCHLD, which is held so that it waits for the wait below. A thread still
// running when the deadlines pass, say in an uninterruptible wait, is left
// out; it stays traced until the helper ends, which lets it go.
CORVELIN_UNINSTRUMENTED void collect_stops(shared_state& state, std::size_t pending) noexcept {
    std::uint64_t const child_signal = std::uint64_t{1} << (SIGCHLD - 1);
    std::uint64_t const deadline = crash_sys::monotonic_ns() + all_stops_timeout_ns;
    std::uint64_t last_stop = crash_sys::monotonic_ns();
    std::size_t hint = 0;
    while (pending > 0) {
        int status = 0;
        pid_t const waited = crash_sys::waitpid(-1, &status, __WALL | WNOHANG);
        if (waited > 0) {
            if (note_stop(state, waited, status, hint)) {
                --pending;
            }
            last_stop = crash_sys::monotonic_ns();
            continue;
        }
        if (waited == -EINTR) {
            continue;
        }
        if (waited < 0) {
            break;
        }
        std::uint64_t const now = crash_sys::monotonic_ns();
        std::uint64_t const wake_by = last_stop + stop_timeout_ns < deadline ? last_stop + stop_timeout_ns : deadline;
        if (now >= wake_by) {
            break;
        }
        timespec const timeout = crash_sys::to_timespec(wake_by - now);
        crash_sys::call(SYS_rt_sigtimedwait, crash_sys::arg(&child_signal), 0, crash_sys::arg(&timeout),
                        sizeof(child_signal));
    }
}

// Seizes and interrupts every listed thread, then collects their stops
// together (one at a time, a busy machine would spend the whole budget
// scheduling each thread into its stop), then reads the registers of each.
CORVELIN_UNINSTRUMENTED std::uint32_t stop_listed_threads(shared_state& state) noexcept {
    std::size_t pending = 0;
    for (std::size_t i = 0; i < state.thread_count; ++i) {
        listed_thread& listed = state.threads[i];
        if (listed.thread_id == state.crashing_thread_id) {
            continue;
        }
        long const seized = crash_sys::ptrace(PTRACE_SEIZE, listed.thread_id);
        if (seized == -EPERM || seized == -EACCES) {
            // A thread that has ended cannot be traced either: the main
            // thread that ended while the others go on stays listed, a
            // zombie, until the process ends. It is no thread left out.
            thread_record::state const found = thread_record::state_of(state.process_id, listed.thread_id);
            if (found == thread_record::state::ended || found == thread_record::state::not_listed) {
                ++state.threads_ended;
                continue;
            }
            // The helper's end lets the threads seized so far go.
            state.error = static_cast<int>(-seized);
            return tracing_refused;
        }
        if (seized == 0) {
            crash_sys::ptrace(PTRACE_INTERRUPT, listed.thread_id);
            listed.stop = stop_pending;
            ++pending;
        } else if (seized == -ESRCH) {
            ++state.threads_ended;
        }
    }
    collect_stops(state, pending);
    for (std::size_t i = 0; i < state.thread_count; ++i) {
        listed_thread& listed = state.threads[i];
        if (listed.stop == stop_done) {
            listed.registers_read = crash_sys::ptrace(PTRACE_GETREGS, listed.thread_id, nullptr, &listed.registers) == 0;
            listed.fp_registers_read =
                listed.registers_read &&
                crash_sys::ptrace(PTRACE_GETFPREGS, listed.thread_id, nullptr, &listed.fp_registers) == 0;
        }
    }
    return threads_stopped;
}

CORVELIN_UNINSTRUMENTED int helper_main(void* raw_state) {
    shared_state& state = *static_cast<shared_state*>(raw_state);
    // Every signal held: a fault ends the helper at once (a held fault
    // signal takes its default action), and SIGCHLD waits for collect_stops.
    std::uint64_t const all_signals = ~std::uint64_t{0};
    crash_sys::call(SYS_rt_sigprocmask, SIG_SETMASK, crash_sys::arg(&all_signals), 0, sizeof(all_signals));
    // The game may ignore SIGCHLD, which would drop the stops' notices; the
    // helper's signal actions are its own copy.
    kernel_sigaction const default_action{SIG_DFL, 0, nullptr, 0};
    crash_sys::call(SYS_rt_sigaction, SIGCHLD, crash_sys::arg(&default_action), 0, sizeof(std::uint64_t));
    // Should the crashing thread end, the helper ends with it. It may have
    // ended already, before the helper got here (a child made with vfork,
    // killed in its crash): the helper then has another parent, and would
    // otherwise live on in the memory, on the stack the next crash's helper
    // starts on.
    crash_sys::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (crash_sys::getppid() != state.process_id) {
        crash_sys::exit_process(1);
    }

    std::uint32_t progress = __atomic_load_n(&state.progress, __ATOMIC_ACQUIRE);
    if (progress != go_ahead) {
        progress = await_change(&state.progress, progress, crash_sys::monotonic_ns() + go_timeout_ns);
    }
    if (progress != go_ahead) {
        crash_sys::exit_process(1);
    }
    std::uint32_t const result = list_threads(state) ? stop_listed_threads(state) : threads_unlisted;
    publish(state, result);
    if (result == threads_stopped) {
        await_change(&state.progress, threads_stopped, crash_sys::monotonic_ns() + helper_timeout_ns);
    }
    // Ending detaches every thread it traces, which lets them go.
    crash_sys::exit_process(0);
}

}  // namespace

void protect(shared_state& state) noexcept { mprotect(state.guard_page, shared_state::page_size, PROT_NONE); }

outcome stop_others(shared_state& state) noexcept {
    state.thread_count = 0;
    state.threads_in_listing = 0;
    state.threads_ended = 0;
    state.error = 0;
    __atomic_store_n(&state.last_step, helper_ended, __ATOMIC_RELAXED);
    __atomic_store_n(&state.progress, helper_ended, __ATOMIC_RELAXED);
    // The helper shares the memory (CLONE_VM) but is a process of its own, as
    // a tracer must be; `progress` holds its id from the clone to its end.
    unsigned long const flags = CLONE_VM | CLONE_FS | CLONE_UNTRACED | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
    pid_t const helper =
        crash_sys::clone_task(flags, &helper_main, &state, state.stack + shared_state::stack_size, &state.progress);
    state.helper = helper > 0 ? helper : 0;
    if (helper <= 0) {
        state.error = -helper;
        return outcome::failed;
    }
    // Lets the helper trace this process under a restrictive ptrace policy;
    // taken back once it is done, as its pid may be reused.
    crash_sys::prctl(PR_SET_PTRACER, static_cast<unsigned long>(helper));
    auto expected = static_cast<std::uint32_t>(helper);
    if (!__atomic_compare_exchange_n(&state.progress, &expected, go_ahead, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        return outcome::failed;
    }
    crash_sys::futex_wake(&state.progress);
    std::uint32_t step = await_change(&state.progress, go_ahead, crash_sys::monotonic_ns() + helper_timeout_ns);
    // A helper that could not stop the threads ends at once, which may
    // clear its report before it is seen.
    if (step == helper_ended) {
        step = __atomic_load_n(&state.last_step, __ATOMIC_ACQUIRE);
    }
    switch (step) {
        case threads_stopped:
            return outcome::stopped;
        case tracing_refused:
            return outcome::refused;
        case threads_unlisted:
            return outcome::unlisted;
        default:
            return outcome::failed;
    }
}

void release(shared_state& state) noexcept {
    pid_t const helper = state.helper;
    if (helper <= 0) {
        return;
    }
    // A helper that is no longer holding the threads is ending anyway.
    std::uint32_t expected = threads_stopped;
    __atomic_compare_exchange_n(&state.progress, &expected, threads_released, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
    crash_sys::futex_wake(&state.progress);
    std::uint64_t const deadline = crash_sys::monotonic_ns() + reap_timeout_ns;
    std::uint32_t seen = __atomic_load_n(&state.progress, __ATOMIC_ACQUIRE);
    while (seen != helper_ended && crash_sys::monotonic_ns() < deadline) {
        seen = await_change(&state.progress, seen, deadline);
    }
    if (seen != helper_ended) {
        crash_sys::kill(helper, SIGKILL);
    }
    int status = 0;
    while (crash_sys::waitpid(helper, &status, __WALL) == -EINTR) {
    }
    crash_sys::prctl(PR_SET_PTRACER, 0);
    state.helper = 0;
}

}  // namespace corvelin::thread_stopper
