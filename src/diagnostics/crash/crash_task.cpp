#include "diagnostics/crash/crash_task.h"

#include <linux/kcmp.h>
#include <sys/wait.h>

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::crash_task {

namespace {

// Ids never exceed 2^22 on Linux; 28 bits each leave 8 bits below.
constexpr unsigned id_bits = 28;
constexpr std::uint64_t id_mask = (std::uint64_t{1} << id_bits) - 1;
constexpr unsigned thread_shift = 8;
constexpr unsigned process_shift = thread_shift + id_bits;

}  // namespace

id current() noexcept { return {crash_sys::getpid(), crash_sys::gettid()}; }

std::uint64_t pack(id task) noexcept {
    return ((static_cast<std::uint64_t>(task.process) & id_mask) << process_shift) |
           ((static_cast<std::uint64_t>(task.thread) & id_mask) << thread_shift);
}

id unpack(std::uint64_t word) noexcept {
    return {static_cast<pid_t>((word >> process_shift) & id_mask), static_cast<pid_t>((word >> thread_shift) & id_mask)};
}

bool is_live_thread_here(id task) noexcept {
    pid_t const here = crash_sys::getpid();
    return task.process == here && crash_sys::tgkill(here, task.thread, 0) == 0;
}

bool shares_this_memory(id task) noexcept {
    pid_t const here = crash_sys::getpid();
    if (task.process == here || crash_sys::tgkill(task.process, task.thread, 0) != 0) {
        return false;
    }
    // An ended process awaiting its reaping has no memory left: it compares
    // as another one.
    int const compared = crash_sys::kcmp(here, task.process, KCMP_VM);
    if (compared >= 0) {
        return compared == 0;
    }
    // Where a sandbox refuses the comparison: a child of this process that
    // has not ended is taken to share it, as is this process's parent seen
    // from a child made with vfork; any other process does not.
    siginfo_t ended;
    ended.si_pid = 0;
    if (crash_sys::waitid(P_PID, task.process, &ended, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0) {
        return ended.si_pid == 0;
    }
    return task.process == crash_sys::getppid();
}

}  // namespace corvelin::crash_task
