#pragma once

#include <chrono>
#include <future>
#include <thread>
#include <utility>

namespace corvelin::test {

// True when `probe` can run on another thread within a second, which it
// cannot while the calling thread holds a lock the probe needs. The probe's
// thread is detached, so a blocked probe fails the test rather than hanging it.
template <class Probe>
bool runs_unblocked(Probe probe) {
    std::packaged_task<void()> task([probe] { probe(); });
    auto done = task.get_future();
    std::thread(std::move(task)).detach();
    return done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
}

}  // namespace corvelin::test
