#include "foundation/process_mark.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace corvelin::process_mark {

namespace {

// Forks since load. The handler takes no lock: a thread of the parent may
// have held any of them at the fork.
std::atomic<std::uint32_t> forks{0};

void count_fork() noexcept { forks.fetch_add(1, std::memory_order_relaxed); }

// At load, before any host thread can fork or take a mark. Registered from
// the shared library, the handler goes with it should the library be
// unloaded.
[[maybe_unused]] int const fork_counter = pthread_atfork(nullptr, nullptr, &count_fork);

}  // namespace

mark of_this_process() noexcept {
    return (mark{forks.load(std::memory_order_relaxed)} << 32) | static_cast<std::uint32_t>(getpid());
}

bool is_this_process(mark marked) noexcept { return marked == of_this_process(); }

}  // namespace corvelin::process_mark
