#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "http_comm/http_request_task_base.h"
#include "http_comm/pool.h"

namespace corvelin::http_comm {

// The asynchronous requests that are waiting for an answer or a re-send,
// with the identifiers of those waiting for a re-send apart, so that the
// retry scheduler visits only them.
class pending_request_pool : public pool<http_request_task_base> {
public:
    using clock = std::chrono::steady_clock;

    struct waiting_request {
        std::uint64_t id;
        clock::time_point since;  // when its failed answer came
    };

    // Marking twice is marking once, with the later time: the completion
    // and the scheduler may both mark a request that was sent and answered
    // again during its tick, and its new back-off starts with that answer.
    void wait_for_resend(std::uint64_t id, clock::time_point since = clock::now()) {
        std::lock_guard<std::mutex> lock(waiting_mutex_);
        auto const marked = waiting_.emplace(id, since);
        if (!marked.second && marked.first->second < since) {
            marked.first->second = since;
        }
    }

    // Hands the waiting requests over, oldest first; the scheduler marks
    // again those that still wait after their tick. Identifiers of requests
    // dropped meanwhile are simply no longer found.
    std::vector<waiting_request> take_waiting_for_resend() {
        std::map<std::uint64_t, clock::time_point> taken;
        {
            std::lock_guard<std::mutex> lock(waiting_mutex_);
            taken.swap(waiting_);
        }
        std::vector<waiting_request> requests;
        requests.reserve(taken.size());
        for (auto const& marked : taken) {
            requests.push_back({marked.first, marked.second});
        }
        return requests;
    }

private:
    std::mutex waiting_mutex_;
    std::map<std::uint64_t, clock::time_point> waiting_;
};

}  // namespace corvelin::http_comm
