/*
 * A fixed set of worker threads takes queued tasks in FIFO order from a state shared through a
 * shared pointer, guarded by one mutex and woken through one condition variable. Each worker runs
 * the start callback, then tasks until stop is set, then the exit callback. The destructor sets
 * stop, joins the workers, and drops any queued tasks unrun.
 */
#include "foundation/thread_pool.h"

#include "foundation/library_thread.h"
#include "foundation/log.h"
#include "foundation/thread_utils.h"

namespace corvelin {

thread_pool::thread_pool(unsigned int thread_count, std::function<void()> on_thread_start,
                         std::function<void()> on_thread_exit)
    : thread_count_(thread_count), state_(std::make_shared<shared_state>()) {
    state_->on_thread_start = std::move(on_thread_start);
    state_->on_thread_exit = std::move(on_thread_exit);
    workers_.reserve(thread_count_);
    for (unsigned int index = 0; index < thread_count_; ++index) {
        spawn_thread(index);
    }
}

thread_pool::~thread_pool() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
        state_->wake.notify_all();
    }
    for (auto& worker : workers_) {
        join_unless_current(worker);
    }
    // Dropped unrun, outside the lock: their bound copies may log or release
    // modules of their own.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        dropped.swap(state_->tasks);
    }
}

void thread_pool::enqueue(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    state_->wake.notify_one();
}

void thread_pool::spawn_thread(unsigned int /*index*/) {
    // The lambda holds its own copy of the state pointer, so the state lives on while any worker
    // runs, even after the pool object is gone.
    workers_.emplace_back([state = state_] { worker_loop(state); });
}

void thread_pool::worker_loop(std::shared_ptr<shared_state> const& state) {
    library_thread const entry;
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
    guarded(state->on_thread_start, "start callback");
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stop || !state->tasks.empty(); });
            // Stop is checked before the queue, so tasks still queued when the pool stops are not
            // run.
            if (state->stop) {
                break;
            }
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        // Tasks run outside the lock, so a task may enqueue more tasks without deadlock.
        guarded(task, "task");
    }
    guarded(state->on_thread_exit, "exit callback");
}

}  // namespace corvelin
