#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "diagnostics/crash/crash_syscalls.h"

// Whether a thread of the process has ended, and when it started, as its
// record under /proc says. A thread that has ended stays listed a while, a zombie ('Z') or on its way
// out ('X'); the main thread (the thread-group leader) that ends while others
// go on (pthread_exit) stays a zombie until the whole process ends. Such a
// thread cannot be traced (ptrace answers EPERM), and the process's files
// that go through its memory (/proc/<pid>/maps, auxv) answer nothing. The
// start tells a thread or process apart from a later one given its id: the
// clock ticks at 100 a second, so only one that the system gives the id
// within the same 10 ms looks the same.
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

struct record {
    state found;
    // When the thread started, in clock ticks since boot (USER_HZ, 100 a
    // second); read whenever the thread is listed and the line whole.
    bool start_read;
    std::uint64_t start;
};

// From "/proc/<pid>/task/<tid>/stat": "<tid> (<name>) <state> ...", the
// state the third field, the start the twenty-second. The name (15 bytes at
// most) may hold anything, parentheses and spaces too; the numbers after it
// hold neither, so the fields are counted from the last ')' of the line. Read
// in small pieces, which the kernel serves from one snapshot of the line.
CORVELIN_CRASH_SYSCALL record read(pid_t process_id, pid_t thread_id) noexcept {
    char path[64];
    std::size_t size = append_text(path, 0, "/proc/");
    size = append_decimal(path, size, process_id);
    size = append_text(path, size, "/task/");
    size = append_decimal(path, size, thread_id);
    size = append_text(path, size, "/stat");
    path[size] = '\0';
    int const fd = crash_sys::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {fd == -ENOENT || fd == -ESRCH ? state::not_listed : state::unknown, false, 0};
    }
    constexpr int no_name_yet = 0;
    constexpr int state_field = 3;
    constexpr int start_field = 22;
    int field = no_name_yet;
    char letter = 0;
    std::uint64_t start = 0;
    bool start_digits = false;
    char text[128];
    long got = 0;
    for (;;) {
        got = crash_sys::read(fd, text, sizeof(text));
        if (got == -EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        for (long at = 0; at < got; ++at) {
            char const c = text[at];
            if (c == ')') {
                field = 2;
                letter = 0;
                start = 0;
                start_digits = false;
            } else if (field == no_name_yet || field > start_field) {
            } else if (c == ' ') {
                ++field;
            } else if (field == state_field && letter == 0) {
                letter = c;
            } else if (field == start_field && c >= '0' && c <= '9') {
                start = start * 10 + static_cast<std::uint64_t>(c - '0');
                start_digits = true;
            }
        }
    }
    crash_sys::close(fd);
    if (got == -ESRCH) {
        return {state::not_listed, false, 0};
    }
    if (got < 0 || letter == 0) {
        return {state::unknown, false, 0};
    }
    bool const start_read = start_digits && field > start_field;
    return {letter == 'Z' || letter == 'X' ? state::ended : state::running, start_read, start};
}

CORVELIN_CRASH_SYSCALL state state_of(pid_t process_id, pid_t thread_id) noexcept {
    return read(process_id, thread_id).found;
}

}  // namespace corvelin::thread_record
