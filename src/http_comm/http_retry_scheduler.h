#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "http_comm/http_records.h"

namespace corvelin::http_comm {

// Wakes every 100 ms and offers every request that waits to be sent again
// the whole milliseconds since its previous tick, or since its failed answer
// came when that was later, so that it counts down its back-off and goes out
// again once the back-off has run out, never before. Requests in flight or
// finished are not visited, so an idle pipeline costs nothing however many
// requests went through it.
class http_retry_scheduler {
public:
    http_retry_scheduler();
    ~http_retry_scheduler();

    http_retry_scheduler(http_retry_scheduler const&) = delete;
    http_retry_scheduler& operator=(http_retry_scheduler const&) = delete;

    // One tick over the pending-request pool: 11 without it, else 0. Touches
    // no state of the scheduler, so it can be driven with any elapsed time.
    static error::code tick_pending_tasks(long long elapsed_ms);

    using clock = std::chrono::steady_clock;

    // One tick of the thread: each request is offered the whole
    // milliseconds since the previous tick or since its failed answer came,
    // whichever is later. 11 without the pool, else 0.
    static error::code tick_between(clock::time_point previous_tick, clock::time_point this_tick);

    static constexpr std::uint32_t tick_ms = 100;

private:
    template <class Offered>
    static error::code tick_waiting(Offered const& offered_ms);

    // Shared with the thread: the scheduler may be released on it (a
    // re-send can log, and the host's log callback may shut down), and the
    // thread still needs its flag and wake-up to end.
    struct shared_state {
        std::atomic<bool> running{true};
        std::condition_variable wakeup;
        std::mutex mutex;
    };

    static void run(shared_state& state);
    static void tick_loop(shared_state& state);

    std::shared_ptr<shared_state> state_;
    std::thread worker;
};

// Where the back end reports a finished attempt: the pending request decides
// whether it is done (its pool entry is then released at once, its callback
// job being queued) or goes out again (it then waits for the scheduler). 11 without the pool, 34 for an unknown identifier, else 0.
error::code notify_task_completion(std::uint64_t id, unsigned int status, int error, std::string const& text,
                                   std::vector<http_header> const& headers, std::string const& body);

}  // namespace corvelin::http_comm
