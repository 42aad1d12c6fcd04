#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvelin {

// The flag that keeps a periodic thread going, with a nap that clearing it
// cuts short: a stop is noticed at once instead of after the current pause.
class running_flag {
public:
    void set() noexcept { running_.store(true); }

    // Cleared under the nap's mutex, so a thread about to nap cannot miss it.
    void clear() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_.store(false);
        }
        woken_.notify_all();
    }

    bool is_set() const noexcept { return running_.load(); }

    // Waits for the duration, or less when the flag is cleared meanwhile; a
    // duration of 0 does not wait. Answers whether the flag is still set.
    bool nap(std::chrono::milliseconds duration) { return nap_until(std::chrono::steady_clock::now() + duration); }

    // The same up to a point in time: a loop of naps towards deadlines on a
    // fixed grid does not drift by what each wake-up costs.
    bool nap_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return !woken_.wait_until(lock, deadline, [this] { return !running_.load(); });
    }

private:
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::condition_variable woken_;
};

}  // namespace corvelin
