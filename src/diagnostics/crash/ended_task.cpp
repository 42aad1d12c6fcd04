/*
 * Tells whether a task has ended, first by a signal-0 probe and then by a non-reaping look for its
 * exit state.
 */
#include "diagnostics/crash/ended_task.h"

#include <sys/wait.h>

#include "diagnostics/crash/crash_syscalls.h"

namespace corvelin::ended_task {

bool has_ended(pid_t task_id) noexcept {
    if (crash_sys::tkill(task_id, 0) == -ESRCH) {
        return true;
    }
    siginfo_t ended;
    // Zeroed so that a call with no child to report reads as not ended.
    ended.si_pid = 0;
    return crash_sys::waitid(P_PID, task_id, &ended, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 &&
           ended.si_pid == task_id;
}

}  // namespace corvelin::ended_task
