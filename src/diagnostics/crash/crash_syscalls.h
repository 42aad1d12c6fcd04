#pragma once

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// System calls for the crash path, issued directly: no libc wrapper (whose
// errno, cancellation points or sanitizer interceptors may take locks or
// touch state of a thread that has just crashed), usable in a signal handler
// and in a helper process cloned from one. Each answers the kernel's result:
// a negative number is the error number, negated.

// For code that runs in the thread stopper, a process that shares the crashed
// process's memory and thread pointer but is no thread a sanitizer knows:
// a sanitizer's runtime would act there on the crashed thread's state.
#define CORVELIN_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))

// Always inlined and never instrumented, so they serve the thread stopper
// too; they touch nothing but their own locals and what they hand the
// kernel.
#define CORVELIN_CRASH_SYSCALL CORVELIN_UNINSTRUMENTED __attribute__((always_inline)) inline

namespace corvelin::crash_sys {

CORVELIN_CRASH_SYSCALL long call(long number, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0,
                 long a6 = 0) noexcept {
    long result;
    register long r10 __asm__("r10") = a4;
    register long r8 __asm__("r8") = a5;
    register long r9 __asm__("r9") = a6;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
    return result;
}

template <class T>
CORVELIN_CRASH_SYSCALL long arg(T* pointer) noexcept {
    return reinterpret_cast<long>(pointer);
}

CORVELIN_CRASH_SYSCALL int open(char const* path, int flags, int mode = 0) noexcept {
    return static_cast<int>(call(SYS_openat, AT_FDCWD, arg(path), flags, mode));
}
CORVELIN_CRASH_SYSCALL int close(int fd) noexcept { return static_cast<int>(call(SYS_close, fd)); }
CORVELIN_CRASH_SYSCALL long read(int fd, void* buffer, std::size_t size) noexcept {
    return call(SYS_read, fd, arg(buffer), static_cast<long>(size));
}
CORVELIN_CRASH_SYSCALL long write(int fd, void const* buffer, std::size_t size) noexcept {
    return call(SYS_write, fd, arg(buffer), static_cast<long>(size));
}
CORVELIN_CRASH_SYSCALL long pwrite(int fd, void const* buffer, std::size_t size, std::uint64_t offset) noexcept {
    return call(SYS_pwrite64, fd, arg(buffer), static_cast<long>(size), static_cast<long>(offset));
}
CORVELIN_CRASH_SYSCALL int ftruncate(int fd, std::uint64_t size) noexcept {
    return static_cast<int>(call(SYS_ftruncate, fd, static_cast<long>(size)));
}
CORVELIN_CRASH_SYSCALL int fchmod(int fd, int mode) noexcept { return static_cast<int>(call(SYS_fchmod, fd, mode)); }
CORVELIN_CRASH_SYSCALL int fsync(int fd) noexcept { return static_cast<int>(call(SYS_fsync, fd)); }
CORVELIN_CRASH_SYSCALL int mkdir(char const* path, int mode) noexcept {
    return static_cast<int>(call(SYS_mkdirat, AT_FDCWD, arg(path), mode));
}
CORVELIN_CRASH_SYSCALL int rename(char const* from, char const* to) noexcept {
    return static_cast<int>(call(SYS_renameat, AT_FDCWD, arg(from), AT_FDCWD, arg(to)));
}
CORVELIN_CRASH_SYSCALL int unlink(char const* path) noexcept {
    return static_cast<int>(call(SYS_unlinkat, AT_FDCWD, arg(path), 0));
}
CORVELIN_CRASH_SYSCALL int fstat(int fd, struct stat* out) noexcept {
    return static_cast<int>(call(SYS_fstat, fd, arg(out)));
}
CORVELIN_CRASH_SYSCALL long getdents(int fd, void* buffer, std::size_t size) noexcept {
    return call(SYS_getdents64, fd, arg(buffer), static_cast<long>(size));
}
CORVELIN_CRASH_SYSCALL int access(char const* path, int mode) noexcept {
    return static_cast<int>(call(SYS_faccessat, AT_FDCWD, arg(path), mode));
}
// A hard link from `to` to what `from` leads to, symbolic links followed.
CORVELIN_CRASH_SYSCALL int link_following(char const* from, char const* to) noexcept {
    return static_cast<int>(call(SYS_linkat, AT_FDCWD, arg(from), AT_FDCWD, arg(to), AT_SYMLINK_FOLLOW));
}

// The kernel's own record: set this way, an action bypasses any
// sanitizer's wrapper and is exactly what the kernel applies.
struct kernel_sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};
CORVELIN_CRASH_SYSCALL int sigaction(int signal, kernel_sigaction const* action, kernel_sigaction* previous) noexcept {
    return static_cast<int>(call(SYS_rt_sigaction, signal, arg(action), arg(previous), sizeof(std::uint64_t)));
}

CORVELIN_CRASH_SYSCALL pid_t getpid() noexcept { return static_cast<pid_t>(call(SYS_getpid)); }
CORVELIN_CRASH_SYSCALL pid_t gettid() noexcept { return static_cast<pid_t>(call(SYS_gettid)); }
CORVELIN_CRASH_SYSCALL pid_t getppid() noexcept { return static_cast<pid_t>(call(SYS_getppid)); }
// 0 when both processes hold the same resource of `type` (KCMP_VM: one
// address space), 1 to 3 when not.
CORVELIN_CRASH_SYSCALL int kcmp(pid_t first, pid_t second, int type) noexcept {
    return static_cast<int>(call(SYS_kcmp, first, second, type, 0, 0));
}
CORVELIN_CRASH_SYSCALL int tgkill(pid_t pid, pid_t tid, int signal) noexcept {
    return static_cast<int>(call(SYS_tgkill, pid, tid, signal));
}
CORVELIN_CRASH_SYSCALL int kill(pid_t pid, int signal) noexcept { return static_cast<int>(call(SYS_kill, pid, signal)); }
// To a thread by its id alone, whatever process it belongs to.
CORVELIN_CRASH_SYSCALL int tkill(pid_t tid, int signal) noexcept { return static_cast<int>(call(SYS_tkill, tid, signal)); }
// The calling thread's mask of held signals, one bit per signal.
CORVELIN_CRASH_SYSCALL int sigprocmask(int how, std::uint64_t const* mask, std::uint64_t* previous) noexcept {
    return static_cast<int>(call(SYS_rt_sigprocmask, how, arg(mask), arg(previous), sizeof(std::uint64_t)));
}
CORVELIN_CRASH_SYSCALL int sigaltstack(stack_t const* stack, stack_t* previous) noexcept {
    return static_cast<int>(call(SYS_sigaltstack, arg(stack), arg(previous)));
}
[[noreturn]] CORVELIN_CRASH_SYSCALL void exit_process(int status) noexcept {
    for (;;) {
        call(SYS_exit_group, status);
    }
}
CORVELIN_CRASH_SYSCALL pid_t waitpid(pid_t pid, int* status, int options) noexcept {
    return static_cast<pid_t>(call(SYS_wait4, pid, arg(status), options, 0));
}
CORVELIN_CRASH_SYSCALL int waitid(int id_type, pid_t id, siginfo_t* info, int options) noexcept {
    return static_cast<int>(call(SYS_waitid, id_type, id, arg(info), options, 0));
}
CORVELIN_CRASH_SYSCALL long ptrace(long request, pid_t pid, void* address = nullptr, void* data = nullptr) noexcept {
    return call(SYS_ptrace, request, pid, arg(address), arg(data));
}
CORVELIN_CRASH_SYSCALL int prctl(int option, unsigned long value) noexcept {
    return static_cast<int>(call(SYS_prctl, option, static_cast<long>(value), 0, 0, 0));
}
CORVELIN_CRASH_SYSCALL long process_vm_readv(pid_t pid, iovec const* local, iovec const* remote,
                                             std::size_t local_count = 1, std::size_t remote_count = 1) noexcept {
    return call(SYS_process_vm_readv, pid, arg(local), static_cast<long>(local_count), arg(remote),
                static_cast<long>(remote_count), 0);
}
// Shared futexes, not private ones: the kernel wakes a shared one when a
// process cloned with CLONE_CHILD_CLEARTID ends.
CORVELIN_CRASH_SYSCALL long futex_wait(std::uint32_t* word, std::uint32_t expected, timespec const* timeout) noexcept {
    return call(SYS_futex, arg(word), FUTEX_WAIT, static_cast<long>(expected), arg(timeout), 0, 0);
}
CORVELIN_CRASH_SYSCALL long futex_wake(std::uint32_t* word) noexcept {
    return call(SYS_futex, arg(word), FUTEX_WAKE, 0x7FFFFFFF, 0, 0, 0);
}

// Starts a task (a thread or a process, as `flags` say) that runs
// `entry(argument)` on the stack below `stack_top` and ends when it returns.
// The raw system call: the libc wrapper may be intercepted, and fork would
// run the process's at-fork handlers. The kernel stores the task's id in
// `task_id` before the call returns and, with CLONE_CHILD_CLEARTID, clears it
// and wakes its waiters when the task ends. Answers the task's id.
CORVELIN_CRASH_SYSCALL pid_t clone_task(unsigned long flags, int (*entry)(void*), void* argument, void* stack_top,
                                        std::uint32_t* task_id) noexcept {
    long result;
    register void* child_tid __asm__("r10") = task_id;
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
        "movl %[exit], %%eax\n\t"
        "syscall\n\t"
        "hlt\n\t"
        "1:\n\t"
        : "=a"(result)
        : "a"(SYS_clone), "D"(flags), "S"(stack_top), "d"(task_id), "r"(child_tid), "r"(tls),
          "r"(entry_register), "r"(argument_register), [exit] "i"(SYS_exit)
        : "rcx", "r11", "memory");
    return static_cast<pid_t>(result);
}

CORVELIN_CRASH_SYSCALL std::uint64_t monotonic_ns() noexcept {
    timespec now{};
    call(SYS_clock_gettime, CLOCK_MONOTONIC, arg(&now));
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}
CORVELIN_CRASH_SYSCALL std::int64_t realtime_seconds() noexcept {
    timespec now{};
    call(SYS_clock_gettime, CLOCK_REALTIME, arg(&now));
    return now.tv_sec;
}
CORVELIN_CRASH_SYSCALL timespec to_timespec(std::uint64_t ns) noexcept {
    return timespec{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
}
CORVELIN_CRASH_SYSCALL void sleep_ns(std::uint64_t ns) noexcept {
    timespec pause = to_timespec(ns);
    call(SYS_nanosleep, arg(&pause), 0);
}

// Writes all of the buffer at the offset; 0, or the negated error number
// of the write the file refused (EFBIG past a size limit, ENOSPC).
CORVELIN_CRASH_SYSCALL int pwrite_all(int fd, void const* buffer, std::size_t size, std::uint64_t offset) noexcept {
    auto const* bytes = static_cast<unsigned char const*>(buffer);
    while (size > 0) {
        long const written = pwrite(fd, bytes, size, offset);
        if (written == -EINTR) {
            continue;
        }
        if (written <= 0) {
            return written < 0 ? static_cast<int>(written) : -EIO;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

}  // namespace corvelin::crash_sys
