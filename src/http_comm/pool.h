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

#include "foundation/library_thread.h"
#include "foundation/log.h"
#include "foundation/thread_utils.h"

namespace corvelin {

// Registry of shared objects under identifiers that only grow. Entries marked
// unused are erased a few at a time by the pool's own thread, so the thread
// that marks never pays for destroying them; release() erases at once.
//
// No method of T runs under the pool's lock except T's default constructor in
// request(): entries leave the map under the lock, and the pool's references
// are dropped after it is released.
template <class T>
class pool {
public:
    using entry = std::pair<std::uint64_t, std::shared_ptr<T>>;

    // Identifiers start at `first_id`.
    explicit pool(std::uint64_t first_id = 0) : state_(std::make_shared<shared_state>()) {
        state_->next_id = first_id;
        state_->objects.max_load_factor(1.0f);
        check_thread = std::thread([state = state_] { run_check(*state); });
    }

    ~pool() {
        {
            std::lock_guard<std::mutex> lock(state_->stop_mutex);
            state_->stop = true;
        }
        state_->stop_signal.notify_all();
        join_unless_current(check_thread);
    }

    pool(pool const&) = delete;
    pool& operator=(pool const&) = delete;

    std::uint64_t register_object(std::shared_ptr<T> object) {
        std::shared_ptr<T> replaced;
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::uint64_t const id = state_->next_id++;
        std::shared_ptr<T>& slot = state_->objects[id];
        replaced = std::move(slot);
        slot = std::move(object);
        return id;
    }

    std::optional<entry> find_object(std::uint64_t id) const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto const found = state_->objects.find(id);
        if (found == state_->objects.end()) {
            return std::nullopt;
        }
        return entry(found->first, found->second);
    }

    std::vector<std::uint64_t> get_all_object_idx_list() const {
        std::vector<std::uint64_t> ids;
        std::lock_guard<std::mutex> lock(state_->mutex);
        ids.reserve(state_->objects.size());
        for (auto const& object : state_->objects) {
            ids.push_back(object.first);
        }
        return ids;
    }

    // Queues the entry for release; it stays findable until a pass erases it.
    void set_unused(std::uint64_t id) {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->objects.count(id) != 0) {
                state_->released.push(id);
                return;
            }
        }
        log::global_log.log(log::error, "CAN'T FIND SLOT TO FREE");
    }

    // The same while fewer than `max_queued` entries wait for reuse; beyond
    // that the entry is erased at once, so a burst leaves no crowd of idle
    // entries behind. The object is destroyed here, unlocked.
    void set_unused(std::uint64_t id, std::size_t max_queued) {
        bool queued = false;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->released.size() < max_queued && state_->objects.count(id) != 0) {
                state_->released.push(id);
                queued = true;
            }
        }
        if (!queued && !release(id)) {
            log::global_log.log(log::error, "CAN'T FIND SLOT TO FREE");
        }
    }

    // Erases the entry at once; false when there is none. The pool's
    // reference is dropped here, after the lock is released.
    bool release(std::uint64_t id) {
        std::shared_ptr<T> erased;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            auto const found = state_->objects.find(id);
            if (found == state_->objects.end()) {
                return false;
            }
            erased = std::move(found->second);
            state_->objects.erase(found);
        }
        return true;
    }

    // Drops every entry at once; identifiers keep growing afterwards.
    void clear() {
        std::unordered_map<std::uint64_t, std::shared_ptr<T>> dropped;
        std::queue<std::uint64_t> dropped_ids;
        std::lock_guard<std::mutex> lock(state_->mutex);
        dropped.swap(state_->objects);
        state_->objects.max_load_factor(1.0f);
        dropped_ids.swap(state_->released);
        // `dropped` is declared before the lock, so it is destroyed after the
        // lock is released.
    }

    // Reuses the entry released longest ago, or makes a new one. Exactly one
    // queued identifier is taken: when a pass already erased it (it was
    // queued twice), a new entry is made and the identifiers behind it wait.
    entry request() {
        auto& state = *state_;
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.released.empty()) {
            std::uint64_t const id = state.released.front();
            state.released.pop();
            auto const found = state.objects.find(id);
            if (found != state.objects.end()) {
                return entry(found->first, found->second);
            }
        }
        std::uint64_t const id = state.next_id++;
        auto made = std::make_shared<T>();
        state.objects[id] = made;
        return entry(id, std::move(made));
    }

    // One release pass: at most a batch of queued identifiers, one per lock.
    void check() { check(*state_); }

    static constexpr std::uint32_t check_period_s = 10;

private:
    // Shared with the check thread: a pool released on that thread (an
    // entry's destructor may lead there) is destroyed while the thread still
    // needs its entries and stop flag to end.
    struct shared_state {
        mutable std::mutex mutex;
        std::uint64_t next_id = 0;
        std::unordered_map<std::uint64_t, std::shared_ptr<T>> objects;
        std::queue<std::uint64_t> released;

        // Only wakes the check thread early when the pool is destroyed.
        std::mutex stop_mutex;
        std::condition_variable stop_signal;
        bool stop = false;
    };

    static void check(shared_state& state) {
        std::size_t batch = 0;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (state.released.empty()) {
                return;
            }
            batch = state.objects.size() < 100 ? 10 : state.objects.size() / 100;
        }
        for (std::size_t count = 0; count < batch;) {
            std::shared_ptr<T> erased;
            bool last = false;
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                if (state.released.empty()) {
                    return;
                }
                last = state.released.size() == 1;
                auto const found = state.objects.find(state.released.front());
                if (found != state.objects.end()) {
                    erased = std::move(found->second);
                    state.objects.erase(found);
                }
                state.released.pop();
            }
            ++count;
            erased.reset();
            std::this_thread::sleep_for(std::chrono::microseconds(10));
            if (last) {
                return;
            }
        }
    }

    static void run_check(shared_state& state) {
        library_thread const entry;
        constexpr auto wake_period = std::chrono::milliseconds(100);
        std::uint32_t wakeups = 0;
        std::unique_lock<std::mutex> lock(state.stop_mutex);
        while (!state.stop) {
            if (wakeups == check_period_s * 10) {
                lock.unlock();
                try {
                    check(state);
                } catch (...) {
                    // A failed pass leaves its entries for the next one.
                }
                lock.lock();
                wakeups = 0;
            }
            ++wakeups;
            state.stop_signal.wait_for(lock, wake_period, [&state] { return state.stop; });
        }
    }

    std::shared_ptr<shared_state> state_;
    std::thread check_thread;
};

}  // namespace corvelin
