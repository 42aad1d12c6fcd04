/*
 * Tests thread_pool, built with a worker count and two callbacks; the counts below show one runs
 * as a worker starts and the other as it exits. register_task queues a callable with its arguments
 * and returns an error code. The tasks use recorder to log their start and finish order and how
 * many ran at once.
 */
#include "foundation/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace corvelin {
namespace {

using namespace std::chrono_literals;

// Shared by the tasks of one test. Every field is guarded by mutex, and changed is signalled after
// each finish.
struct recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> started;
    std::vector<int> finished;
    int running = 0;
    int peak = 0;

    void run(int id, std::chrono::milliseconds duration) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            started.push_back(id);
            // peak keeps the highest number of tasks that were running at the same time.
            peak = std::max(peak, ++running);
        }
        std::this_thread::sleep_for(duration);
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.push_back(id);
        changed.notify_all();
    }

    bool wait_finished(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // Gives up after ten seconds and returns false, so a stuck pool fails the test instead of
        // hanging it.
        return changed.wait_for(lock, 10s, [&] { return finished.size() >= count; });
    }
};

TEST(ThreadPool, OneWorkerRunsTasksInRegistrationOrder) {
    recorder rec;
    {
        thread_pool pool(1, {}, {});
        for (int i = 0; i < 50; ++i) {
            // Passes a member function pointer, the object pointer and the call's arguments.
            ASSERT_EQ(pool.register_task(&recorder::run, &rec, i, 0ms), error::success);
        }
        ASSERT_TRUE(rec.wait_finished(50));
    }
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(rec.started, expected);
    EXPECT_EQ(rec.finished, expected);
}

TEST(ThreadPool, ThreeWorkersRunThreeTasksAtOnceAndAFourthWaits) {
    recorder rec;
    thread_pool pool(3, {}, {});
    for (int i = 0; i < 4; ++i) {
        pool.register_task(&recorder::run, &rec, i, 200ms);
    }
    ASSERT_TRUE(rec.wait_finished(4));
    // Three 200 ms tasks overlap, and the fourth starts only after one of them ends.
    EXPECT_EQ(rec.peak, 3);
    EXPECT_EQ(rec.started.back(), 3);
}

TEST(ThreadPool, EmptyCallableIsRefused) {
    recorder rec;
    thread_pool pool(1, {}, {});
    void (recorder::*none)(int, std::chrono::milliseconds) = nullptr;
    // A null member function pointer is refused with its own error code.
    EXPECT_EQ(pool.register_task(none, &rec, 1, 0ms), error::empty_task_passed_to_thread_pool);
}

TEST(ThreadPool, DestructionWaitsForTheRunningTaskAndDropsTheQueue) {
    recorder rec;
    std::atomic<int> exits{0};
    std::atomic<int> starts{0};
    {
        thread_pool pool(1, [&] { ++starts; }, [&] { ++exits; });
        pool.register_task(&recorder::run, &rec, 0, 300ms);
        for (int i = 1; i < 10; ++i) {
            pool.register_task(&recorder::run, &rec, i, 0ms);
        }
        // Gives the worker time to take task 0 before the pool is destroyed with nine tasks still
        // queued.
        std::this_thread::sleep_for(100ms);
    }
    // Only the running task finished; the queued ones were dropped without starting.
    EXPECT_EQ(rec.finished, std::vector<int>{0});
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(exits.load(), 1);
}

TEST(ThreadPool, ZeroWorkersAcceptAndNeverRun) {
    recorder rec;
    {
        thread_pool pool(0, {}, {});
        EXPECT_EQ(pool.register_task(&recorder::run, &rec, 1, 0ms), error::success);
    }
    EXPECT_TRUE(rec.started.empty());
}

TEST(ThreadPool, ThrowingTaskDoesNotEndTheWorker) {
    struct thrower {
        void fail() { throw std::runtime_error("task failure"); }
    } t;
    recorder rec;
    thread_pool pool(1, {}, {});
    pool.register_task(&thrower::fail, &t);
    pool.register_task(&recorder::run, &rec, 7, 0ms);
    // The second task still runs after the first one throws.
    ASSERT_TRUE(rec.wait_finished(1));
}


// The last owner of a pool's owner can be a task running on that pool: the
// pool is then destroyed on its own worker, which must end cleanly afterwards.
TEST(ThreadPool, PoolReleasedByItsOwnTaskEndsCleanly) {
    std::atomic<bool> gate{false};
    std::atomic<int> exits{0};
    struct owner {
        explicit owner(std::atomic<int>& exits) : pool(1, {}, [&exits] { ++exits; }) {}
        void work(std::atomic<bool>* open) {
            auto const deadline = std::chrono::steady_clock::now() + 5s;
            while (!open->load() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
        }
        thread_pool pool;
    };
    auto held = std::make_shared<owner>(exits);
    // The task holds its own copy of held, so after the reset below the running task owns the last
    // reference.
    ASSERT_EQ(held->pool.register_task(&owner::work, held, &gate), error::success);
    held.reset();
    // Opening the gate lets the task return. Dropping its copy then destroys owner, and with it
    // the pool, on that pool's own worker.
    gate = true;
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (exits.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // The exit callback ran once, so the worker ended after destroying its own pool.
    EXPECT_EQ(exits.load(), 1);
}

}  // namespace
}  // namespace corvelin
