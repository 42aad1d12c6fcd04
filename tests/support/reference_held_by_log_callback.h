#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace corvelin::test {

// Leaves a module's last reference on a library thread, as a host whose log
// callback reaches the module can: when `line` first goes out, the log
// callback takes a reference with `take` and keeps it until `let_go()`, so
// the module is released on that thread once the test drops its holder's.
class reference_held_by_log_callback {
public:
    reference_held_by_log_callback(std::string line, std::function<std::shared_ptr<void>()> take);
    ~reference_held_by_log_callback();

    bool wait_until_held(std::chrono::milliseconds timeout);
    void let_go();

private:
    std::promise<void> holding_;
    std::promise<void> released_;
    std::shared_future<void> released_signal_ = released_.get_future().share();
    std::atomic<bool> fired_{false};
    bool let_go_ = false;
};

}  // namespace corvelin::test
