#include "diagnostics/thread_capture.h"

#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <new>

#include "diagnostics/crash_syscalls.h"
#include "diagnostics/crash_text.h"

namespace corvelin::thread_capture {

namespace {

constexpr std::uint64_t millisecond = 1000000;
// The helper waits this long for the crashing thread's go-ahead.
constexpr std::uint64_t go_timeout_ns = 2000 * millisecond;
// Waiting on after the last thread stopped; a thread in an uninterruptible
// wait is left out.
constexpr std::uint64_t stop_timeout_ns = 500 * millisecond;
// All threads together; what is left after it is left out.
constexpr std::uint64_t all_stops_timeout_ns = 2500 * millisecond;
// The whole helper, dump included; then the crashing thread writes alone.
constexpr std::uint64_t helper_timeout_ns = 5000 * millisecond;
constexpr std::uint64_t reap_timeout_ns = 500 * millisecond;

enum helper_result : char {
    result_written = 'W',
    result_refused = 'R',
    result_failed = 'F',
};

// What the helper sends back: its result, then the error number of a write
// the file refused (0 when none did).
struct helper_report {
    char result;
    unsigned char write_error;
};

bool wait_readable(int fd, std::uint64_t timeout_ns) noexcept {
    pollfd watched{fd, POLLIN, 0};
    timespec timeout{static_cast<time_t>(timeout_ns / 1000000000ull), static_cast<long>(timeout_ns % 1000000000ull)};
    for (;;) {
        long const ready = crash_sys::call(SYS_ppoll, crash_sys::arg(&watched), 1, crash_sys::arg(&timeout), 0, 0);
        if (ready != -EINTR) {
            return ready > 0;
        }
    }
}

// The process's thread ids, from its task folder.
std::size_t list_threads(arena& space) noexcept {
    crash_text_utils::path_text path;
    path.append("/proc/").append_number(space.facts.process_id).append("/task");
    int const fd = crash_sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::size_t count = 0;
    auto* const buffer = space.workspace.io_buffer;
    for (;;) {
        long const size = crash_sys::getdents(fd, buffer, minidump::workspace::io_buffer_size);
        if (size <= 0) {
            break;
        }
        for (long at = 0; at < size;) {
            auto const* entry = reinterpret_cast<dirent64 const*>(buffer + at);
            at += entry->d_reclen;
            pid_t thread_id = 0;
            char const* name = entry->d_name;
            for (; *name >= '0' && *name <= '9'; ++name) {
                thread_id = thread_id * 10 + (*name - '0');
            }
            // The last place is kept for the crashing thread, wherever it
            // comes in the listing: a dump without it has no crash to show.
            bool const room = count + 1 < arena::max_threads || thread_id == space.facts.thread_id;
            if (*name == '\0' && thread_id > 0 && room && count < arena::max_threads) {
                space.threads[count++].thread_id = thread_id;
            }
        }
    }
    crash_sys::close(fd);
    return count;
}

enum stop_state : unsigned char { stop_pending, stop_done, stop_missed, crashing_thread };

// Seizes and interrupts every listed thread, then collects their stops
// together: one thread at a time, a busy machine would spend the whole
// budget scheduling each thread into its stop. False when tracing is
// refused.
bool stop_listed_threads(arena& space, std::size_t listed) noexcept {
    std::size_t pending = 0;
    for (std::size_t i = 0; i < listed; ++i) {
        pid_t const thread_id = space.threads[i].thread_id;
        if (thread_id == space.facts.thread_id) {
            space.stop_states[i] = crashing_thread;
            continue;
        }
        long const seized = crash_sys::ptrace(PTRACE_SEIZE, thread_id);
        if (seized == -EPERM || seized == -EACCES) {
            // The helper's exit lets the threads seized so far go.
            return false;
        }
        if (seized != 0) {
            space.stop_states[i] = stop_missed;
            continue;
        }
        crash_sys::ptrace(PTRACE_INTERRUPT, thread_id);
        space.stop_states[i] = stop_pending;
        ++pending;
    }
    std::uint64_t const deadline = crash_sys::monotonic_ns() + all_stops_timeout_ns;
    std::uint64_t last_stop = crash_sys::monotonic_ns();
    while (pending > 0) {
        int status = 0;
        pid_t const waited = crash_sys::waitpid(-1, &status, __WALL | WNOHANG);
        if (waited > 0) {
            for (std::size_t i = 0; i < listed; ++i) {
                if (space.threads[i].thread_id == waited && space.stop_states[i] == stop_pending) {
                    space.stop_states[i] = WIFSTOPPED(status) ? stop_done : stop_missed;
                    --pending;
                    break;
                }
            }
            last_stop = crash_sys::monotonic_ns();
            continue;
        }
        if (waited < 0 && waited != -EINTR) {
            break;
        }
        // A thread still running by then, say in an uninterruptible wait,
        // is left out: it stays traced until the helper ends, which lets it
        // go.
        std::uint64_t const now = crash_sys::monotonic_ns();
        if (now >= deadline || now - last_stop >= stop_timeout_ns) {
            break;
        }
        crash_sys::sleep_ns(millisecond / 10);
    }
    return true;
}

void detach_all(arena& space, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (space.threads[i].thread_id != space.facts.thread_id) {
            crash_sys::ptrace(PTRACE_DETACH, space.threads[i].thread_id);
        }
    }
}

// In the helper: stop every other thread, read it, write the dump.
helper_report stop_threads_and_write(arena& space) noexcept {
    minidump::crash_facts const& facts = space.facts;
    // The helper must be allowed to read the crashed process at all.
    std::uint64_t probe = 0;
    iovec local{&probe, sizeof(probe)};
    iovec remote{const_cast<minidump::crash_facts*>(&facts), sizeof(probe)};
    if (crash_sys::process_vm_readv(facts.process_id, &local, &remote) != sizeof(probe)) {
        return {result_refused, 0};
    }
    std::size_t const listed = list_threads(space);
    if (!stop_listed_threads(space, listed)) {
        return {result_refused, 0};
    }
    std::size_t kept = 0;
    bool crashing_thread_kept = false;
    for (std::size_t i = 0; i < listed; ++i) {
        pid_t const thread_id = space.threads[i].thread_id;
        minidump::thread_state& kept_state = space.threads[kept];
        if (space.stop_states[i] == crashing_thread) {
            // Its registers under ptrace would show the signal handler, not
            // the fault.
            kept_state.thread_id = thread_id;
            kept_state.context = facts.context;
            crashing_thread_kept = true;
            ++kept;
            continue;
        }
        if (space.stop_states[i] != stop_done) {
            continue;
        }
        user_regs_struct registers{};
        user_fpregs_struct fp_registers{};
        if (crash_sys::ptrace(PTRACE_GETREGS, thread_id, nullptr, &registers) != 0) {
            crash_sys::ptrace(PTRACE_DETACH, thread_id);
            continue;
        }
        crash_sys::ptrace(PTRACE_GETFPREGS, thread_id, nullptr, &fp_registers);
        kept_state.thread_id = thread_id;
        minidump::context_from_ptrace(registers, fp_registers, kept_state.context);
        ++kept;
    }
    if (!crashing_thread_kept && kept < arena::max_threads) {
        space.threads[kept].thread_id = facts.thread_id;
        space.threads[kept].context = facts.context;
        ++kept;
    }
    int const write_error = minidump::write(space.dump_fd, facts, space.threads, kept, space.workspace);
    detach_all(space, kept);
    return {write_error == 0 ? result_written : result_failed, static_cast<unsigned char>(write_error & 0xFF)};
}

int helper_main(void* raw_space) {
    arena& space = *static_cast<arena*>(raw_space);
    crash_sys::close(space.go_pipe[1]);
    crash_sys::close(space.result_pipe[0]);
    char go = 0;
    if (!wait_readable(space.go_pipe[0], go_timeout_ns) || crash_sys::read(space.go_pipe[0], &go, 1) != 1) {
        crash_sys::exit_process(1);
    }
    helper_report const report = stop_threads_and_write(space);
    crash_sys::write(space.result_pipe[1], &report, sizeof(report));
    crash_sys::exit_process(0);
}

// The raw clone system call, the child running `entry` on its own stack:
// the libc wrapper may be intercepted, and fork would run the process's
// at-fork handlers. Without CLONE_VM the child works on a copy of the
// memory, so nothing it does disturbs the crashed process.
pid_t clone_helper(int (*entry)(void*), void* stack_top, void* argument) noexcept {
    long result;
    unsigned long const flags = CLONE_FS | CLONE_UNTRACED;
    register long child_tid __asm__("r10") = 0;
    register long tls __asm__("r8") = 0;
    register void* entry_register __asm__("r12") = reinterpret_cast<void*>(entry);
    register void* argument_register __asm__("r13") = argument;
    __asm__ volatile(
        "syscall\n\t"
        "testq %%rax, %%rax\n\t"
        "jnz 1f\n\t"
        "xorl %%ebp, %%ebp\n\t"
        "movq %%r13, %%rdi\n\t"
        "callq *%%r12\n\t"
        "movl %%eax, %%edi\n\t"
        "movl %[exit_group], %%eax\n\t"
        "syscall\n\t"
        "hlt\n\t"
        "1:\n\t"
        : "=a"(result)
        : "a"(SYS_clone), "D"(flags), "S"(stack_top), "d"(0), "r"(child_tid), "r"(tls), "r"(entry_register),
          "r"(argument_register), [exit_group] "i"(SYS_exit_group)
        : "rcx", "r11", "memory");
    return static_cast<pid_t>(result);
}

void reap(pid_t helper) noexcept {
    std::uint64_t const deadline = crash_sys::monotonic_ns() + reap_timeout_ns;
    int status = 0;
    for (;;) {
        pid_t const waited = crash_sys::waitpid(helper, &status, __WALL | WNOHANG);
        if (waited == helper || (waited < 0 && waited != -EINTR)) {
            return;
        }
        if (crash_sys::monotonic_ns() >= deadline) {
            break;
        }
        crash_sys::sleep_ns(millisecond);
    }
    crash_sys::kill(helper, SIGKILL);
    crash_sys::waitpid(helper, &status, __WALL);
}

helper_report write_through_helper(arena& space) noexcept {
    helper_report report{result_failed, 0};
    if (crash_sys::pipe(space.go_pipe) != 0) {
        return report;
    }
    if (crash_sys::pipe(space.result_pipe) != 0) {
        crash_sys::close(space.go_pipe[0]);
        crash_sys::close(space.go_pipe[1]);
        return report;
    }
    void* const stack_top = space.helper_stack + arena::helper_stack_size;
    pid_t const helper = clone_helper(&helper_main, stack_top, &space);
    crash_sys::close(space.go_pipe[0]);
    crash_sys::close(space.result_pipe[1]);
    if (helper > 0) {
        // Lets the helper trace this process under a restrictive ptrace
        // policy; taken back once it is done, as its pid may be reused.
        crash_sys::prctl(PR_SET_PTRACER, static_cast<unsigned long>(helper));
        char const go = 'g';
        if (crash_sys::write(space.go_pipe[1], &go, 1) == 1 && wait_readable(space.result_pipe[0], helper_timeout_ns) &&
            crash_sys::read(space.result_pipe[0], &report, sizeof(report)) != sizeof(report)) {
            report = {result_failed, 0};
        }
        reap(helper);
        crash_sys::prctl(PR_SET_PTRACER, 0);
    }
    crash_sys::close(space.go_pipe[1]);
    crash_sys::close(space.result_pipe[0]);
    return report;
}

}  // namespace

arena* reserve() noexcept {
    void* const memory =
        mmap(nullptr, sizeof(arena), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        return nullptr;
    }
    return new (memory) arena;
}

void release(arena* space) noexcept {
    if (space != nullptr) {
        munmap(space, sizeof(arena));
    }
}

dump_result write_dump(arena& space, int fd) noexcept {
    space.dump_fd = fd;
    helper_report const helper = write_through_helper(space);
    if (helper.result == result_written) {
        return {outcome::all_threads, 0};
    }
    // Whatever a failed helper left in the file goes.
    crash_sys::ftruncate(fd, 0);
    space.threads[0].thread_id = space.facts.thread_id;
    space.threads[0].context = space.facts.context;
    int const write_error = minidump::write(fd, space.facts, space.threads, 1, space.workspace);
    if (write_error != 0) {
        return {outcome::failed, write_error};
    }
    return {outcome::crashing_thread_only, helper.write_error};
}

}  // namespace corvelin::thread_capture
