/*
 * Tests http_retry_scheduler and notify_task_completion against the pending pool, with no fixture:
 * each test creates and destroys the singletons it needs. Both calls return 11 when the pool is
 * missing, and notify_task_completion returns 34 for an unknown identifier. A finished request
 * leaves the pool at once, so a later report finds nothing, and a tick visits only tasks waiting
 * for a resend. tick_between must credit a task only with the time since its failed answer, and
 * the scheduler's own thread must resend no earlier than one second after the failure.
 */
#include "http_comm/http_retry_scheduler.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvelin/cvl_http.h"
#include "foundation/singleton.h"
#include "http_comm/callback_queue.h"
#include "http_comm/pending_request_pool.h"
#include "http_comm/request_sender.h"
#include "in_memory_backend.h"
#include "test_endpoints.h"

namespace {

using namespace corvelin;
using namespace corvelin::http_comm;
using endpoint_test::update_item;
using test::answer_mode;
using test::in_memory_backend;
using test::scripted_answer;
using test::sent_attempt;
using clock_type = std::chrono::steady_clock;

using update_sender = request_sender<in_memory_backend, decltype(&update_item::assemble)>;

TEST(retry_scheduler, tick_and_completion_need_the_pool_and_a_known_identifier) {
    EXPECT_EQ(http_retry_scheduler::tick_pending_tasks(100), 11);
    EXPECT_EQ(notify_task_completion(0, 204, 0, "", {}, ""), 11);
    singleton<pending_request_pool>::create();
    singleton<callback_queue>::create();
    EXPECT_EQ(http_retry_scheduler::tick_pending_tasks(100), 0);
    // The pool exists, but identifier 5 was never registered.
    EXPECT_EQ(notify_task_completion(5, 204, 0, "", {}, ""), 34);

    in_memory_backend::configure(answer_mode::never, nullptr);
    // The backend never answers, so the test reports statuses itself; this first request gets
    // identifier 0.
    ASSERT_EQ(update_sender::send("https://example.test", "item-1", {}, [](auto const&) {}), 0);
    auto const pool = singleton<pending_request_pool>::get();
    // The 500 is accepted with 0, and the task then waits for a resend.
    EXPECT_EQ(notify_task_completion(0, 500, 0, "", {}, ""), 0) << "will be sent again";
    // 1001 ms passes the first 1000 ms delay, which gives the second send.
    http_retry_scheduler::tick_pending_tasks(1001);
    EXPECT_EQ(notify_task_completion(0, 204, 0, "", {}, ""), 0) << "finished";
    EXPECT_FALSE(pool->find_object(0).has_value()) << "released as its callback job is queued";
    EXPECT_EQ(notify_task_completion(0, 204, 0, "", {}, ""), 34) << "a late second report finds nothing";
    // A large tick sends nothing more, so the count stays at two sends.
    http_retry_scheduler::tick_pending_tasks(100000);
    EXPECT_EQ(in_memory_backend::sent_count(), 2u);
    singleton<callback_queue>::destroy();
    singleton<pending_request_pool>::destroy();
}

// After a burst the pool may have seen thousands of requests: a tick costs
// only the ones that wait for a re-send, not those in flight or finished.
TEST(retry_scheduler, ticks_only_the_requests_that_wait_for_a_resend) {
    // This minimal task counts its ticks and reports waiting after any status of 500 or more, so
    // the test decides which tasks the scheduler should visit.
    struct counting_task final : http_request_task_base {
        int ticks = 0;
        bool waiting = false;
        error::code update_restart_tick(long long) override {
            ++ticks;
            return error::success;
        }
        error::code send_initial_request() override { return error::success; }
        bool is_waiting_for_resend() const noexcept override { return waiting; }
        error::code notify_task(unsigned int status, int, std::string const&, std::vector<http_header> const&,
                                std::string const&) override {
            waiting = status >= 500;
            return waiting ? error::http_request_incomplete : error::http_request_completed;
        }
    };
    singleton<pending_request_pool>::create();
    auto const pool = singleton<pending_request_pool>::get();
    std::vector<std::shared_ptr<counting_task>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(std::make_shared<counting_task>());
        ASSERT_EQ(pool->register_object(tasks.back()), static_cast<std::uint64_t>(i));
    }
    // 0 stays in flight, 1 waits for a re-send, 2 is finished.
    ASSERT_EQ(notify_task_completion(1, 503, 0, "", {}, ""), 0);
    ASSERT_EQ(notify_task_completion(2, 204, 0, "", {}, ""), 0);
    http_retry_scheduler::tick_pending_tasks(100);
    http_retry_scheduler::tick_pending_tasks(100);
    EXPECT_EQ(tasks[0]->ticks, 0);
    EXPECT_EQ(tasks[1]->ticks, 2);
    EXPECT_EQ(tasks[2]->ticks, 0);

    // The test expects one more visit, which shows the task no longer waits, and none after that.
    tasks[1]->waiting = false;  // its tick sent it again
    http_retry_scheduler::tick_pending_tasks(100);
    http_retry_scheduler::tick_pending_tasks(100);
    EXPECT_EQ(tasks[1]->ticks, 3) << "in flight again: no longer visited";
    singleton<pending_request_pool>::destroy();
}

// A tick that began before the failed answer credits only the time since
// the answer: the request must not go out before its back-off has run.
TEST(retry_scheduler, a_tick_credits_a_request_only_with_the_time_since_its_failed_answer) {
    singleton<pending_request_pool>::create();
    singleton<callback_queue>::create();
    in_memory_backend::configure(answer_mode::inline_on_sender,
                                 [](sent_attempt const&) { return scripted_answer{503}; });
    auto const before_answer = clock_type::now();
    ASSERT_EQ(update_sender::send("https://example.test", "item-1", {}, [](auto const&) {}), 0);
    auto const after_answer = clock_type::now();

    using std::chrono::milliseconds;
    // This interval starts 60 ms before the send but ends 1000 ms after before_answer, so the time
    // after the answer is at most 1000 ms, not more than the delay.
    http_retry_scheduler::tick_between(before_answer - milliseconds(60), before_answer + milliseconds(1000));
    EXPECT_EQ(in_memory_backend::sent_count(), 1u) << "at most 1000 ms since the answer";
    // Together the two ticks credit at least 1100 ms since the answer, which exceeds the 1000 ms
    // delay.
    http_retry_scheduler::tick_between(before_answer + milliseconds(1000), after_answer + milliseconds(1100));
    EXPECT_EQ(in_memory_backend::sent_count(), 2u) << "well over 1000 ms since the answer";
    singleton<callback_queue>::destroy();
    singleton<pending_request_pool>::destroy();
}

// The back-off counts from the failed answer, however the scheduler's ticks
// fall around it.
TEST(retry_scheduler, its_thread_resends_once_the_first_second_of_back_off_has_passed) {
    singleton<pending_request_pool>::create();
    singleton<callback_queue>::create();
    struct attempt_times {
        std::mutex mutex;
        std::vector<clock_type::time_point> answered;
    };
    // The times are held by shared_ptr so that the backend's copy of the lambda writes where the
    // test reads; the first answer is 503 and every later one is 204.
    auto const times = std::make_shared<attempt_times>();
    in_memory_backend::configure(answer_mode::inline_on_sender, [times](sent_attempt const&) {
        std::lock_guard<std::mutex> lock(times->mutex);
        times->answered.push_back(clock_type::now());
        return scripted_answer{times->answered.size() == 1 ? 503u : 204u};
    });
    // Creating the scheduler singleton starts the thread whose ticks must drive the resend.
    singleton<http_retry_scheduler>::create();

    bool called = false;
    ASSERT_EQ(update_sender::send("https://example.test", "item-1", {}, [&called](auto const&) { called = true; }),
              0);
    auto const deadline = clock_type::now() + std::chrono::seconds(20);
    // cvl_tick is polled until the callback runs, with a short sleep after each nonzero return;
    // the 20 s deadline bounds the wait.
    while (!called && clock_type::now() < deadline) {
        if (cvl_tick() != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(called);
    EXPECT_EQ(in_memory_backend::sent_count(), 2u);
    {
        std::lock_guard<std::mutex> lock(times->mutex);
        ASSERT_EQ(times->answered.size(), 2u);
        // The failed answer went back after its time was taken: the re-send
        // must come a whole second after that time, not merely near it. How
        // much later a loaded machine lets it be is not the code's to say.
        auto const back_off = times->answered[1] - times->answered[0];
        EXPECT_GE(back_off, std::chrono::milliseconds(1000));
    }

    // The scheduler is destroyed before the queue and pool that its thread ticks.
    singleton<http_retry_scheduler>::destroy();
    singleton<callback_queue>::destroy();
    singleton<pending_request_pool>::destroy();
}

}  // namespace
