#include "diagnostics/crash/crash_fork_child.h"

#include <pthread.h>
#include <sys/types.h>

#include <atomic>

#include "diagnostics/crash/crash_dump_lock.h"
#include "diagnostics/crash/crash_syscalls.h"
#include "diagnostics/crash/crash_under_way.h"
#include "diagnostics/crash/host_code_deadline.h"

namespace corvelin::crash_fork_child {

namespace {

std::atomic<bool> installed{false};
// The process whose memory this is: the one that installed the crash
// handler, or a child forked from it since.
std::atomic<pid_t> memory_owner{0};

void forget_parents_crashes() {
    memory_owner.store(crash_sys::getpid());
    crash_under_way::forget_all();
    crash_dump_lock::forget_holder();
    host_code_deadline::forget_watcher();
}

}  // namespace

void install() noexcept {
    // Registered from the shared library, it goes with it should the library
    // be unloaded.
    if (!installed.exchange(true)) {
        memory_owner.store(crash_sys::getpid());
        pthread_atfork(nullptr, nullptr, &forget_parents_crashes);
    }
}

bool runs_in_parents_memory() noexcept {
    pid_t const owner = memory_owner.load();
    return owner != 0 && owner != crash_sys::getpid();
}

}  // namespace corvelin::crash_fork_child
