/*
 * Tests how finished requests reach host callbacks. send_named pushes a create request through
 * request_sender on the in-memory back end, the answer becomes a job in the callback_queue
 * singleton, and only cvl_tick runs such jobs, one per call. The fixture creates the pool and
 * queue singletons before each test and destroys them after. The callback_queue_missing tests
 * create and destroy them by hand to see what tick, clear and a finished request do without them.
 */
#include "http_comm/callback_dispatch.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvelin/cvl_http.h"
#include "foundation/singleton.h"
#include "http_comm/callback_queue.h"
#include "http_comm/http_retry_scheduler.h"
#include "http_comm/pending_request_pool.h"
#include "http_comm/request_sender.h"
#include "in_memory_backend.h"
#include "lock_probe.h"
#include "support/log_capture.h"
#include "test_endpoints.h"

namespace {

using namespace corvelin;
using namespace corvelin::http_comm;
using endpoint_test::create_item;
using endpoint_test::item_created;
using endpoint_test::item_payload;
using test::answer_mode;
using test::in_memory_backend;
using test::scripted_answer;
using test::sent_attempt;

using create_sender = request_sender<in_memory_backend, decltype(&create_item::assemble)>;

// Base URL, namespace and key are fixed, so tests vary only the item name and callback; answers
// the send's code, zero when accepted.
error::code send_named(std::string const& name, std::function<void(http_response<item_created> const&)> done) {
    return create_sender::send("https://example.test", "ns", "key", item_payload{name, 0}, std::move(done));
}

class callback_queue_on_tick : public ::testing::Test {
protected:
    void SetUp() override {
        singleton<pending_request_pool>::create();
        singleton<callback_queue>::create();
    }
    void TearDown() override {
        singleton<pending_request_pool>::destroy();
        singleton<callback_queue>::destroy();
    }
};

// The codes depend on which singletons exist, so the create order matters: with only the pool,
// clear still fails, and with both it answers zero, while tick on an empty queue answers 13
// instead of 9.
TEST(callback_queue_missing, tick_and_clear_report_the_missing_modules) {
    EXPECT_EQ(cvl_tick(), 9);
    EXPECT_EQ(cvl_clear_pending_tasks(), 11) << "pool and queue missing";
    singleton<pending_request_pool>::create();
    EXPECT_EQ(cvl_clear_pending_tasks(), 9) << "only the queue missing";
    singleton<callback_queue>::create();
    EXPECT_EQ(cvl_clear_pending_tasks(), 0);
    EXPECT_EQ(cvl_tick(), 13);
    singleton<callback_queue>::destroy();
    singleton<pending_request_pool>::destroy();
}

// The inline answer lets the send succeed, but the finished job has no queue, so it is logged and
// dropped and no later tick can run it.
TEST(callback_queue_missing, a_finished_request_loses_its_callback_with_a_log_line) {
    singleton<pending_request_pool>::create();
    in_memory_backend::configure(answer_mode::inline_on_sender, [](sent_attempt const&) { return scripted_answer{201}; });
    test::log_capture log;
    bool called = false;
    EXPECT_EQ(send_named("a", [&](auto const&) { called = true; }), 0);
    EXPECT_TRUE(log.contains("Bus transmitter target is missing"));
    EXPECT_EQ(cvl_tick(), 9);
    EXPECT_FALSE(called);
    singleton<pending_request_pool>::destroy();
}

// Inline answers queue each job before send returns, so queue order is send order; each tick runs
// one job and answers zero, then 13 once drained.
TEST_F(callback_queue_on_tick, runs_one_job_per_tick_in_finishing_order) {
    in_memory_backend::configure(answer_mode::inline_on_sender, [](sent_attempt const&) { return scripted_answer{201}; });
    std::vector<std::string> order;
    ASSERT_EQ(send_named("first", [&](auto const&) { order.push_back("first"); }), 0);
    ASSERT_EQ(send_named("second", [&](auto const&) { order.push_back("second"); }), 0);
    EXPECT_TRUE(order.empty()) << "nothing runs before the host ticks";
    EXPECT_EQ(cvl_tick(), 0);
    EXPECT_EQ(order, std::vector<std::string>{"first"});
    EXPECT_EQ(cvl_tick(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(cvl_tick(), 13);
}

// The inner send happens during the first tick, so its job lands behind and needs a second tick.
TEST_F(callback_queue_on_tick, a_callback_may_send_a_request_whose_callback_runs_on_a_later_tick) {
    in_memory_backend::configure(answer_mode::inline_on_sender, [](sent_attempt const&) { return scripted_answer{201}; });
    std::vector<std::string> order;
    ASSERT_EQ(send_named("outer",
                         [&](auto const&) {
                             order.push_back("outer");
                             EXPECT_EQ(send_named("inner", [&](auto const&) { order.push_back("inner"); }), 0);
                         }),
              0);
    EXPECT_EQ(cvl_tick(), 0);
    EXPECT_EQ(order, std::vector<std::string>{"outer"});
    EXPECT_EQ(cvl_tick(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(cvl_tick(), 13);
}

// Both a std::exception and a thrown int are caught; each job still counts as run (tick answers
// zero) and logs one error line, the std::exception one with its message.
TEST_F(callback_queue_on_tick, a_throwing_callback_is_logged_and_counts_as_run) {
    in_memory_backend::configure(answer_mode::inline_on_sender, [](sent_attempt const&) { return scripted_answer{201}; });
    test::log_capture log;
    ASSERT_EQ(send_named("a", [](auto const&) { throw std::runtime_error("host bug"); }), 0);
    ASSERT_EQ(send_named("b", [](auto const&) { throw 42; }), 0);
    EXPECT_EQ(cvl_tick(), 0);
    EXPECT_EQ(cvl_tick(), 0);
    EXPECT_EQ(cvl_tick(), 13);
    auto const lines = log.lines();
    int errors = 0;
    for (auto const& line : lines) {
        if (line.first == CVL_LOG_ERROR && line.second.find("callback threw") != std::string::npos) {
            ++errors;
        }
    }
    EXPECT_EQ(errors, 2);
    EXPECT_TRUE(log.contains("host bug"));
}

// answer_mode::never keeps both requests open; answering the first queues its job while the second
// stays pending. Clearing drops both: a late completion is refused, the scheduler resends nothing
// even far ahead, and no callback runs.
TEST_F(callback_queue_on_tick, clearing_drops_queued_jobs_and_pending_requests) {
    in_memory_backend::configure(answer_mode::never, nullptr);
    int called = 0;
    ASSERT_EQ(send_named("queued", [&](auto const&) { ++called; }), 0);
    ASSERT_EQ(send_named("in flight", [&](auto const&) { ++called; }), 0);
    auto const attempts = in_memory_backend::sent();
    ASSERT_EQ(attempts.size(), 2u);
    in_memory_backend::answer(attempts[0], scripted_answer{201});

    EXPECT_EQ(cvl_clear_pending_tasks(), 0);
    EXPECT_EQ(cvl_tick(), 13);
    EXPECT_EQ(notify_task_completion(attempts[1].id, 201, 0, "", {}, ""), 34) << "the pool forgot it";
    EXPECT_EQ(http_retry_scheduler::tick_pending_tasks(100000), 0);
    EXPECT_EQ(in_memory_backend::sent_count(), 2u);
    EXPECT_EQ(cvl_tick(), 13);
    EXPECT_EQ(called, 0);
}

// The probe's destructor runs when the cleared queue destroys the job holding the last shared_ptr
// copy, and records whether runs_unblocked reports that reading the queue's size did not block.
TEST_F(callback_queue_on_tick, dropped_jobs_are_destroyed_with_the_queue_unlocked) {
    in_memory_backend::configure(answer_mode::inline_on_sender, [](sent_attempt const&) { return scripted_answer{201}; });
    struct probing {
        explicit probing(bool* flag) : unblocked(flag) {}
        probing(probing const&) = delete;
        ~probing() {
            *unblocked = test::runs_unblocked([] { return singleton<callback_queue>::get()->size(); });
        }
        bool* unblocked;
    };
    bool unblocked = false;
    {
        // This local owner dies at the closing brace, leaving the queued callback's copy as the
        // only one.
        auto const capture = std::make_shared<probing>(&unblocked);
        ASSERT_EQ(send_named("a", [capture](auto const&) {}), 0);
    }
    EXPECT_FALSE(unblocked) << "the queued job still holds the capture";
    EXPECT_EQ(cvl_clear_pending_tasks(), 0);
    EXPECT_TRUE(unblocked);
}

// A host that stops ticking while large answers arrive: the bodies its jobs
// hold stay within the budget, the oldest being cut to a prefix, and every
// callback still gets its status and the members decoded from the whole body.
TEST_F(callback_queue_on_tick, queued_bodies_beyond_the_budget_are_cut_oldest_first) {
    constexpr std::size_t body_size = std::size_t{10} << 20;
    constexpr int count = 10;
    in_memory_backend::configure(answer_mode::inline_on_sender, [](sent_attempt const& attempt) {
        // The serialized body begins with {"name":", nine characters, so substr(9, 3) takes names
        // like n3_ and the session id echoes each request's name.
        std::string body = R"({"session_id":")" + attempt.body.substr(9, 3) + R"(","accepted":true})";
        // Spaces after the JSON let decoding see the whole object while the body reaches 10 MiB.
        body.resize(body_size, ' ');
        return scripted_answer{201, 0, {}, std::move(body)};
    });
    std::vector<http_response<item_created>> delivered;
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(send_named("n" + std::to_string(i) + "_", [&](auto const& r) { delivered.push_back(r); }), 0);
    }
    while (cvl_tick() == 0) {
    }
    ASSERT_EQ(delivered.size(), static_cast<std::size_t>(count));
    std::size_t kept = 0;
    for (int i = 0; i < count; ++i) {
        auto const& response = delivered[static_cast<std::size_t>(i)];
        EXPECT_EQ(response.status, 201u);
        EXPECT_EQ(response.data.session_id, "n" + std::to_string(i) + "_");
        EXPECT_TRUE(response.data.accepted);
        kept += response.body.size();
        // Only the four oldest bodies are cut to the prefix, yet all ten decode from the whole
        // body.
        EXPECT_EQ(response.body.size(), i < 4 ? kept_body_prefix_bytes : body_size) << i;
    }
    EXPECT_LE(kept, queued_body_budget_bytes);
}

}  // namespace
