#pragma once

#include <atomic>
#include <chrono>

namespace corvelin::http_comm {

// When a synchronous transfer gives up, on top of its own time-out. Another
// thread may bring it forward while the transfer runs: a shutdown cuts an
// upload that is under way short this way.
class transfer_deadline {
public:
    using clock = std::chrono::steady_clock;

    // No deadline: only the transfer's own time-out applies.
    void lift() noexcept { at_.store(never); }

    // Never later than `from_now` from now; an earlier deadline stays.
    void bring_forward_to(clock::duration from_now) noexcept {
        clock::rep const wanted = ticks_in(from_now);
        clock::rep current = at_.load();
        while (wanted < current && !at_.compare_exchange_weak(current, wanted)) {
        }
    }

    bool has_passed() const noexcept { return clock::now().time_since_epoch().count() >= at_.load(); }

private:
    static clock::rep ticks_in(clock::duration from_now) noexcept {
        return (clock::now() + from_now).time_since_epoch().count();
    }

    static constexpr clock::rep never = clock::time_point::max().time_since_epoch().count();

    std::atomic<clock::rep> at_{never};
};

}  // namespace corvelin::http_comm
