#include "http_comm/http_retry_scheduler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

#include "foundation/library_thread.h"
#include "foundation/log.h"
#include "foundation/singleton.h"
#include "foundation/thread_utils.h"
#include "http_comm/pending_request_pool.h"

namespace corvelin::http_comm {

http_retry_scheduler::http_retry_scheduler()
    : state_(std::make_shared<shared_state>()), worker([state = state_] { run(*state); }) {}

http_retry_scheduler::~http_retry_scheduler() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->running.store(false);
    }
    state_->wakeup.notify_all();
    join_unless_current(worker);
}

void http_retry_scheduler::run(shared_state& state) {
    library_thread const entry;
    // Nothing may leave the thread's entry: the process would end.
    try {
        tick_loop(state);
    } catch (std::exception const& e) {
        log::global_log.log(log::error, "Retry scheduler stopped: {}", e.what());
    } catch (...) {
        log::global_log.log(log::error, "Retry scheduler stopped by an unknown exception");
    }
}

void http_retry_scheduler::tick_loop(shared_state& state) {
    auto previous_tick = clock::now();
    while (state.running.load()) {
        {
            std::unique_lock<std::mutex> lock(state.mutex);
            auto const deadline = clock::now() + std::chrono::milliseconds(tick_ms);
            state.wakeup.wait_until(lock, deadline,
                                    [&] { return !state.running.load() || clock::now() >= deadline; });
            if (!state.running.load()) {
                return;
            }
        }
        auto const this_tick = clock::now();
        tick_between(previous_tick, this_tick);
        previous_tick = this_tick;
    }
}

error::code http_retry_scheduler::tick_pending_tasks(long long elapsed_ms) {
    return tick_waiting([elapsed_ms](clock::time_point) { return elapsed_ms; });
}

error::code http_retry_scheduler::tick_between(clock::time_point previous_tick, clock::time_point this_tick) {
    // Whole milliseconds; the rest is dropped, not carried, so a request
    // is never credited with more time than has passed. One answered after
    // this tick began is credited nothing yet.
    auto const whole_ms = [this_tick](clock::time_point from) {
        return std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(this_tick - from).count() / 1000000);
    };
    return tick_waiting([&](clock::time_point since) { return whole_ms(std::max(since, previous_tick)); });
}

template <class Offered>
error::code http_retry_scheduler::tick_waiting(Offered const& offered_ms) {
    std::shared_ptr<pending_request_pool> const pool = singleton<pending_request_pool>::get();
    if (!pool) {
        return error::missing_pending_request_pool;
    }
    for (auto const& waiting : pool->take_waiting_for_resend()) {
        std::uint64_t const id = waiting.id;
        auto found = pool->find_object(id);
        if (!found) {
            continue;
        }
        // One request that cannot be re-sent must not hold back the others.
        try {
            found->second->update_restart_tick(offered_ms(waiting.since));
        } catch (std::exception const& e) {
            log::global_log.log(log::error, "Re-sending request {} failed: {}", id, e.what());
        } catch (...) {
            log::global_log.log(log::error, "Re-sending request {} failed", id);
        }
        if (found->second->is_waiting_for_resend()) {
            pool->wait_for_resend(id, waiting.since);
        }
    }
    return error::success;
}

error::code notify_task_completion(std::uint64_t id, unsigned int status, int error, std::string const& text,
                                   std::vector<http_header> const& headers, std::string const& body) {
    std::shared_ptr<pending_request_pool> const pool = singleton<pending_request_pool>::get();
    if (!pool) {
        return error::missing_pending_request_pool;
    }
    auto found = pool->find_object(id);
    if (!found) {
        return error::unknown_request_id;
    }
    bool finished = true;
    try {
        finished = found->second->notify_task(status, error, text, headers, body) == error::http_request_completed;
    } catch (std::exception const& e) {
        // Only running out of memory gets here; the request is given up
        // rather than left in flight for ever.
        log::global_log.log(log::error, "Completing request {} failed: {}", id, e.what());
    }
    if (finished) {
        // Its callback job holds what the host will see: the request itself
        // is dropped now rather than at a release pass long after a burst.
        pool->release(id);
    } else {
        pool->wait_for_resend(id);
    }
    return error::success;
}

}  // namespace corvelin::http_comm
