#include "foundation/thread_pool.h"

#include "foundation/log.h"
#include "foundation/thread_utils.h"

namespace corvelin {

thread_pool::thread_pool(unsigned int thread_count, std::function<void()> on_thread_start,
                         std::function<void()> on_thread_exit)
    : thread_count_(thread_count),
      on_thread_start_(std::move(on_thread_start)),
      on_thread_exit_(std::move(on_thread_exit)) {
    workers_.reserve(thread_count_);
    for (unsigned int index = 0; index < thread_count_; ++index) {
        spawn_thread(index);
    }
}

thread_pool::~thread_pool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        wake_.notify_all();
    }
    for (auto& worker : workers_) {
        join_unless_current(worker);
    }
}

void thread_pool::enqueue(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_one();
}

void thread_pool::spawn_thread(unsigned int /*index*/) {
    workers_.emplace_back([this] { worker_loop(); });
}

void thread_pool::worker_loop() {
    // A thread's entry point lets no exception out: that would end the game.
    auto guarded = [](std::function<void()> const& fn, char const* what) {
        try {
            if (fn) {
                fn();
            }
        } catch (std::exception const& e) {
            log::global_log.log(log::error, "Thread pool {} threw: {}", what, e.what());
        } catch (...) {
            log::global_log.log(log::error, "Thread pool {} threw an unknown exception", what);
        }
    };
    guarded(on_thread_start_, "start callback");
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            if (stop_) {
                break;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        guarded(task, "task");
    }
    guarded(on_thread_exit_, "exit callback");
}

}  // namespace corvelin
