#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/singleton.h"
#include "http_comm/http_request_task_base.h"
#include "http_comm/pool.h"

namespace corvelin::http_comm {

// The asynchronous requests that are waiting for an answer or a re-send,
// with the identifiers of those waiting for a re-send apart, so that the
// retry scheduler visits only them.
//
// Identifiers are unique in the process, not only in one pool: each pool
// hands out a range of its own (the first pool's starts at 0), so that an
// answer to a request of a run the host has since shut down can never be
// taken for a request of the next run.
class pending_request_pool : public pool<http_request_task_base> {
public:
    using clock = std::chrono::steady_clock;

    // Over a trillion requests per run before a range would run out; the
    // ranges come round again after sixteen million runs.
    static constexpr unsigned range_bits = 40;

    pending_request_pool() : pending_request_pool(ranges_made().fetch_add(1) % (std::uint64_t{1} << (64 - range_bits))) {}

    // Whether this pool handed the identifier out.
    bool issued(std::uint64_t id) const noexcept { return (id >> range_bits) == range_; }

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
    explicit pending_request_pool(std::uint64_t range) : pool(range << range_bits), range_(range) {}

    static std::atomic<std::uint64_t>& ranges_made() {
        static std::atomic<std::uint64_t> made{0};
        return made;
    }

    std::uint64_t const range_;
    std::mutex waiting_mutex_;
    std::map<std::uint64_t, clock::time_point> waiting_;
};

// Whether `id` names a request of the pending-request pool in place now:
// false once the pool that issued it was shut down, also when a new one has
// been started since.
inline bool is_current_request(std::uint64_t id) {
    auto const pool = singleton<pending_request_pool>::get();
    return pool && pool->issued(id);
}

}  // namespace corvelin::http_comm
