#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error.h"
#include "http_comm/http_records.h"

namespace corvelin::http_comm {

// Wakes every 100 ms and offers every pending request the whole milliseconds
// since its previous tick, so that requests waiting for a re-send count down
// their back-off and go out again when it has run out.
class http_retry_scheduler {
public:
    http_retry_scheduler();
    ~http_retry_scheduler();

    http_retry_scheduler(http_retry_scheduler const&) = delete;
    http_retry_scheduler& operator=(http_retry_scheduler const&) = delete;

    // One tick over the pending-request pool: 11 without it, else 0. Touches
    // no state of the scheduler, so it can be driven with any elapsed time.
    static error::code tick_pending_tasks(long long elapsed_ms);

    static constexpr std::uint32_t tick_ms = 100;

private:
    void run();
    void tick_loop();

    std::atomic<bool> running{true};
    std::condition_variable wakeup;
    std::mutex mutex;
    std::thread worker;
};

// Where the back end reports a finished attempt: the pending request decides
// whether it is done (its pool entry is then queued for release) or goes out
// again. 11 without the pool, 34 for an unknown identifier, else 0.
error::code notify_task_completion(std::uint64_t id, unsigned int status, int error, std::string const& text,
                                   std::vector<http_header> const& headers, std::string const& body);

}  // namespace corvelin::http_comm
