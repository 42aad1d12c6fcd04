#include "foundation/exclusive_turn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "foundation/library_thread.h"

namespace corvelin {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Holds the turn on a thread of its own until told to let go.
class holder_thread {
public:
    explicit holder_thread(exclusive_turn& turn)
        : thread_([this, &turn] {
              auto const hold = turn.take();
              held_.set_value(static_cast<bool>(hold));
              release_.get_future().wait();
          }) {
        EXPECT_TRUE(held_.get_future().get());
    }
    ~holder_thread() { let_go(); }

    // Returns once the turn is free again.
    void let_go() {
        if (thread_.joinable()) {
            release_.set_value();
            thread_.join();
        }
    }

private:
    std::promise<bool> held_;
    std::promise<void> release_;
    std::thread thread_;
};

TEST(ExclusiveTurn, ASecondCallerWaitsForTheTurnButNotPastItsPatience) {
    {
        exclusive_turn turn(300ms);
        holder_thread holder(turn);
        // Taken before the wait: a loaded machine can only lengthen it.
        auto const started = clock_type::now();
        EXPECT_FALSE(turn.take()) << "the holder never lets go";
        EXPECT_GE(clock_type::now() - started, 300ms) << "gave up before its patience ran out";
    }
    // A patience far beyond the test's time: only the holder letting go can
    // end the wait, however late a loaded machine lets it.
    exclusive_turn turn(1h);
    {
        holder_thread holder(turn);
        std::thread letting_go([&] {
            std::this_thread::sleep_for(50ms);
            holder.let_go();
        });
        EXPECT_TRUE(turn.take()) << "the holder let go";
        letting_go.join();
    }
    EXPECT_TRUE(turn.take()) << "a free turn is had at once";
}

// Neither the holder's own thread nor a library thread waits: the holder
// cannot let go while it waits for itself, and may be waiting for the
// library thread to end.
TEST(ExclusiveTurn, TheHoldersThreadAndLibraryThreadsAreRefusedAtOnce) {
    // A refusal after the patience would take 100 s: the guards below tell
    // it from one at once, however loaded the machine.
    exclusive_turn turn(100s);
    {
        auto const outer = turn.take();
        ASSERT_TRUE(outer);
        auto const started = clock_type::now();
        EXPECT_FALSE(turn.take());
        EXPECT_LT(clock_type::now() - started, 30s);
    }
    holder_thread holder(turn);
    std::thread library([&] {
        library_thread const entry;
        EXPECT_TRUE(on_library_thread());
        auto const started = clock_type::now();
        EXPECT_FALSE(turn.take());
        EXPECT_LT(clock_type::now() - started, 30s);
    });
    library.join();
    EXPECT_FALSE(on_library_thread());
    holder.let_go();
    std::thread library_after([&] {
        library_thread const entry;
        EXPECT_TRUE(turn.take()) << "a free turn is had on a library thread too";
    });
    library_after.join();
}

}  // namespace
}  // namespace corvelin
