#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "diagnostics/crash/crash_syscalls.h"

// Whether a thread of the process has ended, as its record under /proc says.
// A thread that has ended stays listed a while, a zombie ('Z') or on its way
// out ('X'); the main thread (the thread-group leader) that ends while others
// go on (pthread_exit) stays a zombie until the whole process ends. Such a
// thread cannot be traced (ptrace answers EPERM), and the process's files
// that go through its memory (/proc/<pid>/maps, auxv) answer nothing.
// Raw system calls and a few hundred bytes of the caller's stack: for the
// crash path and the thread stopper's helper alike.
namespace corvelin::thread_record {

enum class state {
    // Listed in any state but the two above.
    running,
    // Listed as a zombie or on its way out.
    ended,
    // No longer listed (ENOENT, ESRCH): gone.
    not_listed,
    // The record could not be read (no /proc, no free descriptor).
    unknown,
};

CORVELIN_CRASH_SYSCALL std::size_t append_decimal(char* out, std::size_t at, pid_t id) noexcept {
    char digits[16];
    std::size_t count = 0;
    auto value = static_cast<std::uint32_t>(id);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        out[at++] = digits[--count];
    }
    return at;
}

CORVELIN_CRASH_SYSCALL std::size_t append_text(char* out, std::size_t at, char const* text) noexcept {
    while (*text != '\0') {
        out[at++] = *text++;
    }
    return at;
}

// From "/proc/<pid>/task/<tid>/stat": "<tid> (<name>) <state> ...", where the
// name (15 bytes at most) may hold anything, parentheses too; the numbers
// after it hold none.
CORVELIN_CRASH_SYSCALL state state_of(pid_t process_id, pid_t thread_id) noexcept {
    char path[64];
    std::size_t size = append_text(path, 0, "/proc/");
    size = append_decimal(path, size, process_id);
    size = append_text(path, size, "/task/");
    size = append_decimal(path, size, thread_id);
    size = append_text(path, size, "/stat");
    path[size] = '\0';
    int const fd = crash_sys::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fd == -ENOENT || fd == -ESRCH ? state::not_listed : state::unknown;
    }
    char text[128];
    long got = -EINTR;
    while (got == -EINTR) {
        got = crash_sys::read(fd, text, sizeof(text));
    }
    crash_sys::close(fd);
    if (got == -ESRCH) {
        return state::not_listed;
    }
    long name_end = got - 1;
    while (name_end >= 0 && text[name_end] != ')') {
        --name_end;
    }
    if (name_end < 0 || name_end + 2 >= got) {
        return state::unknown;
    }
    char const letter = text[name_end + 2];
    return letter == 'Z' || letter == 'X' ? state::ended : state::running;
}

}  // namespace corvelin::thread_record
