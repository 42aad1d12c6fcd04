#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "foundation/thread_utils.h"

namespace corvelin {

// Registry of shared objects under identifiers that only grow. Entries marked
// unused are erased a few at a time by the pool's own thread, so the thread
// that marks never pays for destroying them.
//
// No method of T runs under the pool's lock except T's default constructor in
// request(): entries leave the map under the lock, and the pool's references
// are dropped after it is released.
template <class T>
class pool {
public:
    using entry = std::pair<std::uint64_t, std::shared_ptr<T>>;

    pool() : check_thread([this] { run_check(); }) { objects.max_load_factor(1.0f); }

    ~pool() {
        {
            std::lock_guard<std::mutex> lock(stop_mutex);
            stop = true;
        }
        stop_signal.notify_all();
        join_unless_current(check_thread);
    }

    pool(pool const&) = delete;
    pool& operator=(pool const&) = delete;

    std::uint64_t register_object(std::shared_ptr<T> object) {
        std::shared_ptr<T> replaced;
        std::lock_guard<std::mutex> lock(mutex);
        std::uint64_t const id = next_id++;
        std::shared_ptr<T>& slot = objects[id];
        replaced = std::move(slot);
        slot = std::move(object);
        return id;
    }

    std::optional<entry> find_object(std::uint64_t id) const {
        std::lock_guard<std::mutex> lock(mutex);
        auto const found = objects.find(id);
        if (found == objects.end()) {
            return std::nullopt;
        }
        return entry(found->first, found->second);
    }

    std::vector<std::uint64_t> get_all_object_idx_list() const {
        std::vector<std::uint64_t> ids;
        std::lock_guard<std::mutex> lock(mutex);
        ids.reserve(objects.size());
        for (auto const& object : objects) {
            ids.push_back(object.first);
        }
        return ids;
    }

    // Queues the entry for release; it stays findable until a pass erases it.
    void set_unused(std::uint64_t id) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (objects.count(id) != 0) {
                released.push(id);
                return;
            }
        }
        log::global_log.log(log::error, "CAN'T FIND SLOT TO FREE");
    }

    // Drops every entry at once; identifiers keep growing afterwards.
    void clear() {
        std::unordered_map<std::uint64_t, std::shared_ptr<T>> dropped;
        std::queue<std::uint64_t> dropped_ids;
        std::lock_guard<std::mutex> lock(mutex);
        dropped.swap(objects);
        objects.max_load_factor(1.0f);
        dropped_ids.swap(released);
        // `dropped` is declared before the lock, so it is destroyed after the
        // lock is released.
    }

    // Reuses the entry released longest ago, or makes a new one. Exactly one
    // queued identifier is taken: when a pass already erased it (it was
    // queued twice), a new entry is made and the identifiers behind it wait.
    entry request() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!released.empty()) {
            std::uint64_t const id = released.front();
            released.pop();
            auto const found = objects.find(id);
            if (found != objects.end()) {
                return entry(found->first, found->second);
            }
        }
        std::uint64_t const id = next_id++;
        auto made = std::make_shared<T>();
        objects[id] = made;
        return entry(id, std::move(made));
    }

    // One release pass: at most a batch of queued identifiers, one per lock.
    void check() {
        std::size_t batch = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (released.empty()) {
                return;
            }
            batch = objects.size() < 100 ? 10 : objects.size() / 100;
        }
        for (std::size_t count = 0; count < batch;) {
            std::shared_ptr<T> erased;
            bool last = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (released.empty()) {
                    return;
                }
                last = released.size() == 1;
                auto const found = objects.find(released.front());
                if (found != objects.end()) {
                    erased = std::move(found->second);
                    objects.erase(found);
                }
                released.pop();
            }
            ++count;
            erased.reset();
            std::this_thread::sleep_for(std::chrono::microseconds(10));
            if (last) {
                return;
            }
        }
    }

    static constexpr std::uint32_t check_period_s = 10;

private:
    void run_check() {
        constexpr auto wake_period = std::chrono::milliseconds(100);
        std::uint32_t wakeups = 0;
        std::unique_lock<std::mutex> lock(stop_mutex);
        while (!stop) {
            if (wakeups == check_period_s * 10) {
                lock.unlock();
                try {
                    check();
                } catch (...) {
                    // A failed pass leaves its entries for the next one.
                }
                lock.lock();
                wakeups = 0;
            }
            ++wakeups;
            stop_signal.wait_for(lock, wake_period, [this] { return stop; });
        }
    }

    mutable std::mutex mutex;
    std::uint64_t next_id = 0;
    std::unordered_map<std::uint64_t, std::shared_ptr<T>> objects;
    std::queue<std::uint64_t> released;

    // Only wakes the check thread early when the pool is destroyed.
    std::mutex stop_mutex;
    std::condition_variable stop_signal;
    bool stop = false;

    std::thread check_thread;
};

}  // namespace corvelin
