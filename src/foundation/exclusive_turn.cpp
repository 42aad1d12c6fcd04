/*
 * Implements the turn as a flag and a holder id guarded by a mutex: take sets them, and the hold's
 * destructor clears them and wakes the waiters.
 */
#include "foundation/exclusive_turn.h"

#include "foundation/library_thread.h"

namespace corvelin {

exclusive_turn::hold::~hold() {
    if (turn_ != nullptr) {
        turn_->release();
    }
}

exclusive_turn::hold exclusive_turn::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ && (holder_ == std::this_thread::get_id() || on_library_thread())) {
        return hold(nullptr);
    }
    // The predicate rechecks taken_ after each wakeup; on timeout the caller gets an empty hold
    // and must not run the work.
    if (!released_.wait_for(lock, patience_, [this] { return !taken_; })) {
        return hold(nullptr);
    }
    taken_ = true;
    holder_ = std::this_thread::get_id();
    return hold(this);
}

void exclusive_turn::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_ = false;
        holder_ = std::thread::id();
    }
    released_.notify_all();
}

}  // namespace corvelin
