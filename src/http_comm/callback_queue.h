#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "http_comm/job.h"

namespace corvelin {

// Unbounded first-in-first-out queue under its own mutex. Items leave the
// queue under the lock but are destroyed after it is released, so nothing an
// item's destructor does (logging, calling into the library) runs locked.
template <class T>
class queue {
public:
    void push(T const& item) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(item);
    }

    std::optional<T> pop_front() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) {
            return std::nullopt;
        }
        std::optional<T> front(std::move(items_.front()));
        items_.pop_front();
        return front;
    }

    // Hands every queued item back, leaving the queue empty.
    std::deque<T> take_all() {
        std::deque<T> taken;
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(items_);
        return taken;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
};

// Completion jobs waiting for the host's cvl_tick.
class callback_queue : public queue<std::shared_ptr<ibase_job>> {};

}  // namespace corvelin
