#pragma once

#include <fcntl.h>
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
namespace corvelin::crash_sys {

inline long call(long number, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0, long a5 = 0,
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
long arg(T* pointer) noexcept {
    return reinterpret_cast<long>(pointer);
}

inline int open(char const* path, int flags, int mode = 0) noexcept {
    return static_cast<int>(call(SYS_openat, AT_FDCWD, arg(path), flags, mode));
}
inline int close(int fd) noexcept { return static_cast<int>(call(SYS_close, fd)); }
inline long read(int fd, void* buffer, std::size_t size) noexcept {
    return call(SYS_read, fd, arg(buffer), static_cast<long>(size));
}
inline long write(int fd, void const* buffer, std::size_t size) noexcept {
    return call(SYS_write, fd, arg(buffer), static_cast<long>(size));
}
inline long pwrite(int fd, void const* buffer, std::size_t size, std::uint64_t offset) noexcept {
    return call(SYS_pwrite64, fd, arg(buffer), static_cast<long>(size), static_cast<long>(offset));
}
inline int ftruncate(int fd, std::uint64_t size) noexcept {
    return static_cast<int>(call(SYS_ftruncate, fd, static_cast<long>(size)));
}
inline int fchmod(int fd, int mode) noexcept { return static_cast<int>(call(SYS_fchmod, fd, mode)); }
inline int fsync(int fd) noexcept { return static_cast<int>(call(SYS_fsync, fd)); }
inline int mkdir(char const* path, int mode) noexcept {
    return static_cast<int>(call(SYS_mkdirat, AT_FDCWD, arg(path), mode));
}
inline int rename(char const* from, char const* to) noexcept {
    return static_cast<int>(call(SYS_renameat, AT_FDCWD, arg(from), AT_FDCWD, arg(to)));
}
inline int unlink(char const* path) noexcept {
    return static_cast<int>(call(SYS_unlinkat, AT_FDCWD, arg(path), 0));
}
inline int pipe(int fds[2]) noexcept { return static_cast<int>(call(SYS_pipe2, arg(fds), O_CLOEXEC)); }
inline long getdents(int fd, void* buffer, std::size_t size) noexcept {
    return call(SYS_getdents64, fd, arg(buffer), static_cast<long>(size));
}

// The kernel's own record: set this way, an action bypasses any
// sanitizer's wrapper and is exactly what the kernel applies.
struct kernel_sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};
inline int sigaction(int signal, kernel_sigaction const* action, kernel_sigaction* previous) noexcept {
    return static_cast<int>(call(SYS_rt_sigaction, signal, arg(action), arg(previous), sizeof(std::uint64_t)));
}

inline pid_t getpid() noexcept { return static_cast<pid_t>(call(SYS_getpid)); }
inline pid_t gettid() noexcept { return static_cast<pid_t>(call(SYS_gettid)); }
inline int tgkill(pid_t pid, pid_t tid, int signal) noexcept {
    return static_cast<int>(call(SYS_tgkill, pid, tid, signal));
}
inline int kill(pid_t pid, int signal) noexcept { return static_cast<int>(call(SYS_kill, pid, signal)); }
[[noreturn]] inline void exit_process(int status) noexcept {
    for (;;) {
        call(SYS_exit_group, status);
    }
}
inline pid_t waitpid(pid_t pid, int* status, int options) noexcept {
    return static_cast<pid_t>(call(SYS_wait4, pid, arg(status), options, 0));
}
inline long ptrace(long request, pid_t pid, void* address = nullptr, void* data = nullptr) noexcept {
    return call(SYS_ptrace, request, pid, arg(address), arg(data));
}
inline int prctl(int option, unsigned long value) noexcept {
    return static_cast<int>(call(SYS_prctl, option, static_cast<long>(value), 0, 0, 0));
}
inline long process_vm_readv(pid_t pid, iovec const* local, iovec const* remote) noexcept {
    return call(SYS_process_vm_readv, pid, arg(local), 1, arg(remote), 1, 0);
}

inline std::uint64_t monotonic_ns() noexcept {
    timespec now{};
    call(SYS_clock_gettime, CLOCK_MONOTONIC, arg(&now));
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}
inline std::int64_t realtime_seconds() noexcept {
    timespec now{};
    call(SYS_clock_gettime, CLOCK_REALTIME, arg(&now));
    return now.tv_sec;
}
inline void sleep_ns(std::uint64_t ns) noexcept {
    timespec pause{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
    call(SYS_nanosleep, arg(&pause), 0);
}

// Writes all of the buffer at the offset; 0, or the negated error number
// of the write the file refused (EFBIG past a size limit, ENOSPC).
inline int pwrite_all(int fd, void const* buffer, std::size_t size, std::uint64_t offset) noexcept {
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
