#include "http_comm/http_retry_scheduler.h"

#include <atomic>
#include <chrono>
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
    EXPECT_EQ(notify_task_completion(5, 204, 0, "", {}, ""), 34);

    in_memory_backend::configure(answer_mode::never, nullptr);
    ASSERT_EQ(update_sender::send("https://example.test", "item-1", {}, [](auto const&) {}), 0);
    auto const pool = singleton<pending_request_pool>::get();
    EXPECT_EQ(notify_task_completion(0, 500, 0, "", {}, ""), 0) << "will be sent again";
    http_retry_scheduler::tick_pending_tasks(1001);
    EXPECT_EQ(notify_task_completion(0, 204, 0, "", {}, ""), 0) << "finished";
    EXPECT_TRUE(pool->find_object(0).has_value()) << "queued for release, not yet erased";
    http_retry_scheduler::tick_pending_tasks(100000);
    EXPECT_EQ(in_memory_backend::sent_count(), 2u) << "a finished task is offered ticks and ignores them";
    pool->check();
    EXPECT_FALSE(pool->find_object(0).has_value());
    singleton<callback_queue>::destroy();
    singleton<pending_request_pool>::destroy();
}

TEST(retry_scheduler, its_thread_resends_once_the_first_second_of_back_off_has_passed) {
    singleton<pending_request_pool>::create();
    singleton<callback_queue>::create();
    in_memory_backend::configure(answer_mode::inline_on_sender,
                                 [answered = std::make_shared<std::atomic<int>>(0)](sent_attempt const&) {
                                     return scripted_answer{++*answered == 1 ? 503u : 204u};
                                 });
    singleton<http_retry_scheduler>::create();

    auto const first_send = clock_type::now();
    ASSERT_EQ(update_sender::send("https://example.test", "item-1", {}, [](auto const&) {}), 0);
    while (in_memory_backend::sent_count() < 2 && clock_type::now() - first_send < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto const waited = clock_type::now() - first_send;
    EXPECT_EQ(in_memory_backend::sent_count(), 2u);
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    EXPECT_EQ(cvl_tick(), 0);

    auto const stopping = clock_type::now();
    singleton<http_retry_scheduler>::destroy();
    EXPECT_LT(clock_type::now() - stopping, std::chrono::milliseconds(500));
    singleton<callback_queue>::destroy();
    singleton<pending_request_pool>::destroy();
}

}  // namespace
