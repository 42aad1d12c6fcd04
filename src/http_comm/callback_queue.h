#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "http_comm/http_response.h"
#include "http_comm/job.h"

namespace corvelin {

// The response bodies that completion jobs keep for a host that has not
// ticked yet stay under this many bytes together.
inline constexpr std::size_t queued_body_budget_bytes = std::size_t{64} << 20;

// Completion jobs waiting for the host's cvl_tick, first in, first out,
// under their own mutex. Jobs leave the queue under the lock but are
// destroyed after it is released, so nothing a job's destructor does
// (logging, calling into the library) runs locked.
//
// A host that stops ticking must not make the queue hold every body it is
// sent: beyond the budget the oldest bodies are cut to their first
// http_comm::kept_body_prefix_bytes. Their jobs still run, with the status,
// the headers and whatever was decoded from the whole body.
class callback_queue {
public:
    using item = std::shared_ptr<ibase_job>;

    void push(item const& queued) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(queued);
        count_.store(items_.size(), std::memory_order_release);
        body_bytes_ += queued->body_bytes();
        for (; body_bytes_ > queued_body_budget_bytes && cut_count_ < items_.size(); ++cut_count_) {
            auto& oldest = items_[cut_count_];
            std::size_t const before = oldest->body_bytes();
            oldest->cut_body(http_comm::kept_body_prefix_bytes);
            body_bytes_ -= before - oldest->body_bytes();
        }
    }

    std::optional<item> pop_front() {
        // A host ticks every frame and mostly finds nothing: that costs no
        // lock, so it never holds up a completion being queued.
        if (count_.load(std::memory_order_acquire) == 0) {
            return std::nullopt;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) {
            return std::nullopt;
        }
        std::optional<item> front(std::move(items_.front()));
        items_.pop_front();
        count_.store(items_.size(), std::memory_order_release);
        body_bytes_ -= (*front)->body_bytes();
        cut_count_ -= cut_count_ > 0 ? 1 : 0;
        return front;
    }

    // Hands every queued job back, leaving the queue empty.
    std::deque<item> take_all() {
        std::deque<item> taken;
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(items_);
        count_.store(0, std::memory_order_release);
        body_bytes_ = 0;
        cut_count_ = 0;
        return taken;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<item> items_;
    std::atomic<std::size_t> count_{0};
    std::size_t body_bytes_ = 0;
    // The oldest jobs already cut, or too small to cut, are not visited again.
    std::size_t cut_count_ = 0;
};

}  // namespace corvelin
