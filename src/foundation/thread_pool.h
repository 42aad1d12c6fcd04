#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/error.h"

namespace corvelin {

// A fixed set of workers over a first-in-first-out queue. Tasks handle their
// own failures; tasks still queued at destruction are dropped unrun.
class thread_pool {
public:
    thread_pool(unsigned int thread_count, std::function<void()> on_thread_start,
                std::function<void()> on_thread_exit);
    ~thread_pool();

    thread_pool(thread_pool const&) = delete;
    thread_pool& operator=(thread_pool const&) = delete;

    // Queues callable(object, args...) with copies of the arguments; an empty
    // callable queues nothing and answers 29.
    template <class Callable, class Object, class... Args>
    error::code register_task(Callable callable, Object object, Args... args) {
        if constexpr (std::is_pointer_v<Callable> || std::is_member_pointer_v<Callable>) {
            if (callable == nullptr) {
                return error::empty_task_passed_to_thread_pool;
            }
        }
        enqueue([callable, object, bound = std::make_tuple(std::move(args)...)]() mutable {
            std::apply([&](auto&... unpacked) { std::invoke(callable, object, unpacked...); }, bound);
        });
        return error::success;
    }

    unsigned int thread_count() const noexcept { return thread_count_; }

private:
    // Shared with every worker: a pool released by a task on one of its own
    // workers is destroyed there, and that worker still needs the queue and
    // the stop flag to end.
    struct shared_state {
        std::mutex mutex;
        std::deque<std::function<void()>> tasks;
        std::function<void()> on_thread_start;
        std::function<void()> on_thread_exit;
        std::condition_variable wake;
        bool stop = false;
    };

    void enqueue(std::function<void()> task);
    void spawn_thread(unsigned int index);
    static void worker_loop(std::shared_ptr<shared_state> const& state);

    unsigned int thread_count_;
    std::shared_ptr<shared_state> state_;
    std::vector<std::thread> workers_;
};

}  // namespace corvelin
