/*
 * Tests the two forms of limited_spin_lock. One waits on an atomic flag and clears it on return;
 * the other calls a predicate until it returns true or the limit is used up.
 */
#include "foundation/spin_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace corvelin {
namespace {

TEST(SpinWaitFlag, ClearsTheFlagWhateverTheLimit) {
    for (long long limit : {-5LL, 0LL, 1LL, 25LL}) {
        std::atomic<bool> flag{true};
        // An already-set flag is cleared on return for negative, zero and positive limits alike.
        limited_spin_lock(limit, flag);
        EXPECT_FALSE(flag.load()) << limit;
    }
    std::atomic<bool> flag{false};
    // A flag that is never set ends the wait when the limit is spent, and the flag stays clear.
    limited_spin_lock(25, flag);
    EXPECT_FALSE(flag.load());
}

TEST(SpinWaitFlag, ReturnsWhenAnotherThreadSetsTheFlag) {
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        flag.store(true);
    });
    // A limit of days: only the flag can end the wait. Should it not, the
    // test says so instead of hanging.
    std::promise<void> returned;
    std::thread waiter([&] {
        limited_spin_lock(1'000'000'000'000'000LL, flag);
        returned.set_value();
    });
    if (returned.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the wait did not end when the flag was set";
        std::fflush(stdout);
        // _Exit ends the process because the waiter would keep spinning and could never be joined.
        // The flush writes out the failure text, which _Exit would not.
        std::_Exit(1);
    }
    waiter.join();
    setter.join();
    EXPECT_FALSE(flag.load());
}

TEST(SpinWaitPredicate, CallsThePredicateWithinItsBounds) {
    struct bound_case {
        long long limit;
        int calls_when_never_done;
    };
    // The expected counts fit one call per started block of ten: 1 and 10 give 1, 11 gives 2, and
    // 25 and 30 give 3. A limit of zero or less gives none.
    bound_case const cases[] = {{-1, 0}, {0, 0}, {1, 1}, {10, 1}, {11, 2}, {25, 3}, {30, 3}};
    for (auto const& c : cases) {
        int calls = 0;
        limited_spin_lock(c.limit, [&] {
            ++calls;
            return false;
        });
        EXPECT_EQ(calls, c.calls_when_never_done) << c.limit;
    }

    int calls = 0;
    // The wait stops at the first true, here on the second call, well before the limit.
    limited_spin_lock(1000, [&] { return ++calls == 2; });
    EXPECT_EQ(calls, 2);
}

TEST(SpinWaitPredicate, EmptyPredicateStopsAtOnce) {
    // An empty std::function must end the wait without being called, since calling it would throw.
    // The huge limit would otherwise keep the test running.
    EXPECT_NO_THROW(limited_spin_lock(1'000'000'000, std::function<bool()>()));
}

}  // namespace
}  // namespace corvelin
