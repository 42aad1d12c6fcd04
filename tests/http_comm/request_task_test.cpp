/*
 * Tests the single request task and the send pipeline without the scheduler thread. Each test
 * credits retry time by calling tick_pending_tasks with chosen millisecond amounts and runs queued
 * callbacks with cvl_tick. The fixture creates the pending pool and callback queue singletons for
 * each test, and on teardown stops the backend's answering thread before destroying them;
 * record_status appends every delivered status. The cases cover which statuses finish a request
 * and which are retried, the back-off sequence and byte-identical resends, the task's state flags
 * and return codes, a refused first send, a missing pool, logging, and a finished request with no
 * body.
 */
#include "http_comm/http_request_task.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "corvelin/cvl_http.h"
#include "foundation/singleton.h"
#include "http_comm/callback_queue.h"
#include "http_comm/http_retry_scheduler.h"
#include "http_comm/pending_request_pool.h"
#include "http_comm/request_sender.h"
#include "in_memory_backend.h"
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

// The pipeline without its scheduler thread: the tests tick it themselves.
class pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        singleton<pending_request_pool>::create();
        singleton<callback_queue>::create();
    }
    void TearDown() override {
        // The answering thread is stopped before the singletons are destroyed.
        in_memory_backend::stop_answering_thread();
        singleton<pending_request_pool>::destroy();
        singleton<callback_queue>::destroy();
    }

    static scripted_answer always(unsigned int status) { return scripted_answer{status}; }

    std::vector<unsigned int> delivered;
    // Statuses are appended in the order their callbacks run, so a test can check both the count
    // and the values.
    std::function<void(http_response<item_created> const&)> record_status = [this](auto const& r) {
        delivered.push_back(r.status);
    };
};

TEST_F(pipeline, success_finishes_at_the_first_answer_and_delivers_the_decoded_body) {
    // In inline_on_sender mode the answer comes back during send, so the callback is already
    // queued when send returns and one cvl_tick runs it.
    in_memory_backend::configure(answer_mode::inline_on_sender, [](sent_attempt const&) {
        return scripted_answer{201, 0, {{"X-Qv-Traceid", "t-1"}}, R"({"session_id":"s-9","accepted":true})"};
    });
    http_response<item_created> received;
    EXPECT_EQ(create_sender::send("https://example.test", "ns", "key", item_payload{"a", 1},
                                  [&](auto const& r) { received = r; }),
              0);
    EXPECT_EQ(in_memory_backend::sent_count(), 1u);
    EXPECT_EQ(cvl_tick(), 0);
    EXPECT_EQ(received.status, 201u);
    EXPECT_EQ(received.data.session_id, "s-9");
    EXPECT_TRUE(received.data.accepted);
    // text holds the final URL, built from the base URL, the namespace and the endpoint's path.
    EXPECT_EQ(received.text, "https://example.test/items/namespaces/ns/items");
    EXPECT_EQ(cvl_tick(), 13);
}

struct finishing_case {
    char const* what;
    unsigned int status;
    bool sdk_enabled;
    std::size_t expected_sends;
    // A nonzero value is the transport error that the scripted answer reports along with its
    // status.
    int transport_error = 0;                     // the transfer failed after its status line
    std::optional<unsigned int> delivered = {};  // when not the answered status
};

TEST_F(pipeline, finishes_on_success_client_error_or_spent_budget_and_retries_the_rest) {
    // Only 201 finishes as a success; other 2xx, 3xx and 5xx answers are retried up to 10 sends
    // while the sdk is on, and 4xx up to 499 and a status of 0 finish after one send. A cut-short
    // transfer with 201 delivers status 0, while the same transfer with 503 is still retried.
    std::vector<finishing_case> const cases = {
        {"success status", 201, true, 1},
        {"another 2xx is retried", 200, true, 10},
        {"a 204 is not this endpoint's success", 204, true, 10},
        {"a redirect is retried", 302, true, 10},
        {"server error with the sdk on", 503, true, 10},
        {"server error with the sdk off: one send", 503, false, 1},
        {"client error", 404, true, 1},
        {"client error, last of the range", 499, true, 1},
        {"no answer at all", 0, true, 1},
        {"success status of a transfer cut short", 201, true, 1, CURLE_PARTIAL_FILE, 0u},
        {"server error of a transfer cut short is retried", 503, true, 10, CURLE_PARTIAL_FILE},
        {"client error of a transfer that timed out", 404, true, 1, CURLE_OPERATION_TIMEDOUT},
    };
    for (auto const& c : cases) {
        // The setting outlives each iteration, so every case sets it explicitly.
        enable_sdk::set(c.sdk_enabled);
        delivered.clear();
        unsigned int const status = c.status;
        int const transport_error = c.transport_error;
        in_memory_backend::configure(answer_mode::inline_on_sender, [status, transport_error](sent_attempt const&) {
            return scripted_answer{status, transport_error};
        });
        ASSERT_EQ(create_sender::send("https://example.test", "ns", "key", item_payload{}, record_status), 0);
        // Fifteen ticks of 20000 ms each cover all nine back-off waits, so a retried case reaches
        // its 10-send limit.
        for (int tick = 0; tick < 15; ++tick) {
            http_retry_scheduler::tick_pending_tasks(20000);
        }
        EXPECT_EQ(in_memory_backend::sent_count(), c.expected_sends) << c.what;
        EXPECT_EQ(cvl_tick(), 0) << c.what;
        // Exactly one delivery per case, with the answered status unless the case names another.
        EXPECT_EQ(delivered, std::vector<unsigned int>{c.delivered.value_or(c.status)}) << c.what;
        EXPECT_EQ(cvl_tick(), 13) << c.what;
    }
}

TEST_F(pipeline, backs_off_doubling_to_sixteen_seconds_then_ten_and_resends_identical_bytes) {
    in_memory_backend::configure(answer_mode::inline_on_sender,
                                 [](sent_attempt const&) { return scripted_answer{503}; });
    ASSERT_EQ(create_sender::send("https://example.test", "ns", "key", item_payload{"n", 3}, record_status), 0);

    // The delay doubles from 1000 ms up to 16000 ms and then stays at 10000 ms; nine waits plus
    // the first send make 10 sends.
    std::vector<long long> const waits = {1000, 2000, 4000, 8000, 16000, 10000, 10000, 10000, 10000};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        std::size_t const before = in_memory_backend::sent_count();
        // These two ticks credit exactly the delay without a resend; the tick one millisecond
        // later triggers it. For wait 0: 999 + 1 = 1000 gives no send, and 1001 sends.
        http_retry_scheduler::tick_pending_tasks(waits[i] - 1);
        http_retry_scheduler::tick_pending_tasks(1);
        EXPECT_EQ(in_memory_backend::sent_count(), before) << "a wait equal to the delay is not enough, wait " << i;
        http_retry_scheduler::tick_pending_tasks(1);
        EXPECT_EQ(in_memory_backend::sent_count(), before + 1) << "wait " << i;
    }
    // After 10 sends the budget is spent: a large tick sends nothing more, and the last 503 is
    // delivered.
    http_retry_scheduler::tick_pending_tasks(1000000);
    EXPECT_EQ(in_memory_backend::sent_count(), 10u);
    EXPECT_EQ(cvl_tick(), 0);
    EXPECT_EQ(delivered, std::vector<unsigned int>{503});

    auto const attempts = in_memory_backend::sent();
    ASSERT_EQ(attempts.size(), 10u);
    EXPECT_EQ(attempts.front().body, R"({"name":"n","number":3})");
    EXPECT_EQ(get_header_value("X-Qv-Traceid", attempts.front().headers).size(), 45u);
    // Every resend equals the first attempt, so the body and the trace header are built once and
    // reused.
    for (auto const& attempt : attempts) {
        EXPECT_TRUE(attempt == attempts.front());
    }
}

TEST_F(pipeline, task_flags_gate_the_first_send_the_ticks_and_repeated_reports) {
    // The backend records sends but never answers, so the test reports statuses itself through
    // notify_task.
    in_memory_backend::configure(answer_mode::never, nullptr);
    create_item topic;
    topic.assemble("https://example.test", "ns", "key", item_payload{}, record_status);
    // The task is built outside the pool and has no identifier until mark_registered, so the first
    // send is refused and ticks are ignored.
    http_request_task<in_memory_backend, create_item> task(topic);

    EXPECT_EQ(task.send_initial_request(), 35) << "not registered";
    task.update_restart_tick(5000);
    EXPECT_EQ(task.get_elapsed_ms(), 0);
    EXPECT_EQ(in_memory_backend::sent_count(), 0u);

    task.mark_registered(7);
    EXPECT_EQ(task.send_initial_request(), 0);
    EXPECT_EQ(task.send_initial_request(), 35) << "already sent";
    ASSERT_EQ(in_memory_backend::sent_count(), 1u);
    // The identifier given to mark_registered becomes the id of the sent attempt.
    EXPECT_EQ(in_memory_backend::sent().front().id, 7u);
    task.update_restart_tick(5000);
    // While in flight, the task accumulates no time.
    EXPECT_EQ(task.get_elapsed_ms(), 0) << "in flight";

    // After the 500, waiting starts: 600 + 400 = 1000 ms only equals the 1000 ms delay, and one
    // more millisecond resends, resets the elapsed time and doubles the delay to 2000.
    EXPECT_EQ(task.notify_task(500, 0, "", {}, ""), 32);
    task.update_restart_tick(600);
    task.update_restart_tick(400);
    EXPECT_EQ(task.get_elapsed_ms(), 1000);
    EXPECT_EQ(in_memory_backend::sent_count(), 1u);
    task.update_restart_tick(1);
    EXPECT_EQ(in_memory_backend::sent_count(), 2u);
    EXPECT_EQ(task.get_attempts(), 2u);
    EXPECT_EQ(task.get_elapsed_ms(), 0);
    EXPECT_EQ(task.get_delay_ms(), 2000);
    EXPECT_TRUE(task.is_in_flight());

    EXPECT_EQ(task.notify_task(201, 0, "", {}, ""), 31);
    // The repeated report returns the same code but must not queue the callback a second time.
    EXPECT_EQ(task.notify_task(201, 0, "", {}, ""), 31) << "a repeated report";
    EXPECT_TRUE(task.is_done());
    EXPECT_FALSE(task.is_in_flight());
    // A finished task ignores ticks and refuses to send again.
    task.update_restart_tick(50000);
    EXPECT_EQ(task.get_elapsed_ms(), 0);
    EXPECT_EQ(task.send_initial_request(), 35) << "finished";
    EXPECT_EQ(in_memory_backend::sent_count(), 2u);

    EXPECT_EQ(cvl_tick(), 0);
    EXPECT_EQ(cvl_tick(), 13) << "the callback is queued once";
    EXPECT_EQ(delivered, std::vector<unsigned int>{201});
}

TEST_F(pipeline, a_refused_first_send_is_reported_and_its_entry_released) {
    // The backend refuses every send with missing_http_worker_thread; send returns 8, no callback
    // is queued, and the next check pass removes the pool entry.
    in_memory_backend::configure(answer_mode::inline_on_sender, nullptr, error::missing_http_worker_thread);
    EXPECT_EQ(create_sender::send("https://example.test", "ns", "key", item_payload{}, record_status), 8);
    auto const pool = singleton<pending_request_pool>::get();
    pool->check();
    EXPECT_TRUE(pool->get_all_object_idx_list().empty());
    EXPECT_EQ(cvl_tick(), 13);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(pipeline, without_the_pool_nothing_is_assembled_or_sent) {
    singleton<pending_request_pool>::destroy();
    in_memory_backend::configure(answer_mode::inline_on_sender, nullptr);
    test::log_capture log;
    // With the pool destroyed, send returns 11 before the request is assembled, so nothing is
    // logged or sent.
    EXPECT_EQ(create_sender::send("https://example.test", "ns", "key", item_payload{}, record_status), 11);
    EXPECT_EQ(in_memory_backend::sent_count(), 0u);
    EXPECT_FALSE(log.contains("Sending"));
    EXPECT_FALSE(log.contains("TraceID"));

    EXPECT_EQ(create_sender::synchronous_send("https://example.test", "ns", "key", item_payload{}, record_status), 0);
    // The callback has already run when synchronous_send returns, with no cvl_tick; the test
    // expects 503 from a backend that has no answer function.
    EXPECT_EQ(delivered, std::vector<unsigned int>{503}) << "the synchronous path needs no pool";
    EXPECT_TRUE(
        log.contains("Sending POST HTTP request synchronously to: https://example.test/items/namespaces/ns/items"));
}

TEST_F(pipeline, logs_the_final_url_the_retry_trace_identifier_and_the_launch) {
    in_memory_backend::configure(
        answer_mode::inline_on_sender, [answered = std::make_shared<std::atomic<int>>(0)](sent_attempt const&) {
            return ++*answered == 1 ? scripted_answer{503, 0, {{"x-qv-traceid", "abc-1"}, {"X-Qv-Traceid", "second"}}}
                                    : scripted_answer{0, 7};
        });
    test::log_capture log(CVL_LOG_VERBOSE);
    // The namespace is percent-encoded in the URL: the space becomes %20 and the slash %2F.
    ASSERT_EQ(create_sender::send("https://example.test", "a b/", "key", item_payload{}, record_status), 0);
    // 1001 ms exceeds the first 1000 ms delay, so the second attempt goes out.
    http_retry_scheduler::tick_pending_tasks(1001);

    EXPECT_TRUE(log.contains("Sending POST HTTP request to: https://example.test/items/namespaces/a%20b%2F/items"));
    EXPECT_TRUE(
        log.contains("Retry attempt(s): 1; Failed HTTP request [503]; topic: [create item], trace_id: [abc-1]"));
    EXPECT_TRUE(log.contains(
        "Retry Attempt(s): 2; HTTP status: [0], socket err: [7], Launching callback for topic: [create item]"));
    auto const messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "constructing job: copying lambda object"), 2);
}

TEST_F(pipeline, a_request_without_callback_finishes_silently) {
    in_memory_backend::configure(answer_mode::inline_on_sender,
                                 [](sent_attempt const&) { return scripted_answer{201}; });
    test::log_capture log(CVL_LOG_VERBOSE);
    EXPECT_EQ(create_sender::send("https://example.test", "ns", "key", item_payload{}, nullptr), 0);
    EXPECT_EQ(in_memory_backend::sent_count(), 1u);
    EXPECT_EQ(cvl_tick(), 13);
    EXPECT_FALSE(log.contains("Launching callback"));
    EXPECT_FALSE(log.contains("constructing job"));
    // Even with no callback, the finished request leaves the pool at once.
    EXPECT_TRUE(singleton<pending_request_pool>::get()->get_all_object_idx_list().empty())
        << "a finished request leaves the pool at once, without waiting for a release pass";
}

TEST_F(pipeline, a_finished_request_without_answer_gets_the_defaults_and_the_transport_error) {
    in_memory_backend::configure(answer_mode::inline_on_sender, [](sent_attempt const&) {
        return scripted_answer{0, 7, {}, ""};
    });
    http_response<item_created> received;
    // This stale value shows that a finished request with no answer resets the data to defaults
    // rather than leaving it untouched.
    received.data.session_id = "stale";
    ASSERT_EQ(
        create_sender::send("https://example.test", "ns", "key", item_payload{}, [&](auto const& r) { received = r; }),
        0);
    EXPECT_EQ(cvl_tick(), 0);
    EXPECT_EQ(received.status, 0u);
    EXPECT_EQ(received.error, 7);
    EXPECT_EQ(received.data.session_id, "");
    EXPECT_FALSE(received.data.accepted);
}

}  // namespace
