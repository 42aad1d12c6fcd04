#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "http_comm/http_request_task_base.h"
#include "http_comm/pool.h"

namespace corvelin::http_comm {

// The asynchronous requests that are waiting for an answer or a re-send,
// with the identifiers of those waiting for a re-send apart, so that the
// retry scheduler visits only them.
class pending_request_pool : public pool<http_request_task_base> {
public:
    // Marking twice is marking once: the completion and the scheduler may
    // both mark a request that was sent and answered during its tick.
    void wait_for_resend(std::uint64_t id) {
        std::lock_guard<std::mutex> lock(waiting_mutex_);
        waiting_.insert(id);
    }

    // Hands the waiting identifiers over, oldest first; the scheduler marks
    // again those that still wait after their tick. Identifiers of requests
    // dropped meanwhile are simply no longer found.
    std::vector<std::uint64_t> take_waiting_for_resend() {
        std::set<std::uint64_t> taken;
        {
            std::lock_guard<std::mutex> lock(waiting_mutex_);
            taken.swap(waiting_);
        }
        return {taken.begin(), taken.end()};
    }

private:
    std::mutex waiting_mutex_;
    std::set<std::uint64_t> waiting_;
};

}  // namespace corvelin::http_comm
