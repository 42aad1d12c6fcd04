#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvelin {

// One caller at a time through work that runs host code (the log callback at
// least), so no mutex may be held across it: the turn is a state, and its
// mutex is held only to change it. A second caller waits for the turn, for
// at most `patience`. Two callers are refused at once instead:
// - the holder's own thread, calling again from host code the work runs:
//   it would wait for itself, and running the second call inside the first
//   would leave both half done;
// - a thread the library started, while another thread holds the turn: the
//   holder may be waiting for that very thread to end.
class exclusive_turn {
public:
    explicit exclusive_turn(std::chrono::milliseconds patience) noexcept : patience_(patience) {}

    exclusive_turn(exclusive_turn const&) = delete;
    exclusive_turn& operator=(exclusive_turn const&) = delete;

    // The turn, for as long as it lives; empty when it was refused or not
    // had in time.
    class hold {
    public:
        explicit hold(exclusive_turn* turn) noexcept : turn_(turn) {}
        ~hold();

        hold(hold const&) = delete;
        hold& operator=(hold const&) = delete;

        explicit operator bool() const noexcept { return turn_ != nullptr; }

    private:
        exclusive_turn* const turn_;
    };

    hold take();

private:
    void release();

    std::chrono::milliseconds const patience_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool taken_ = false;
    std::thread::id holder_;
};

}  // namespace corvelin
