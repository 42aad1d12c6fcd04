/*
 * Stress-tests the asynchronous send pipeline under concurrency: four threads each send 750 create
 * requests, a ticker thread credits retry time, and the main thread drains callbacks with
 * cvl_tick. A scripted backend answers each attempt by the request's number modulo 4, so every
 * request ends in a known status after zero, one or two retries. The whole run repeats for both
 * answer modes, with fresh pool and callback queue singletons each time. At the end every callback
 * must have run exactly once with its expected status, and the pool must hold no entries.
 */
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvelin/cvl_http.h"
#include "foundation/singleton.h"
#include "http_comm/callback_queue.h"
#include "http_comm/http_retry_scheduler.h"
#include "http_comm/pending_request_pool.h"
#include "http_comm/request_sender.h"
#include "in_memory_backend.h"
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

// Four kinds of request by number: finished at once, retried once, a client
// error, and retried twice after another 2xx.
unsigned int expected_final_status(std::uint32_t number) {
    // Only remainder 2 ends on 404, which finishes without a retry; the other three end on 201.
    // Example: number 6 gives 6 % 4 = 2, so 404.
    switch (number % 4) {
        case 0:
        case 1:
        case 3:
            return 201;
        default:
            return 404;
    }
}

// Shared by every copy of the backend's answer function, it counts attempts per request id so that
// a later attempt of the same request can get a different status.
class answer_script {
public:
    scripted_answer operator()(sent_attempt const& attempt) {
        std::uint32_t const number = number_of(attempt.body);
        int answered = 0;
        {
            // Answers can come from several sender threads at once, so the count is taken under
            // the lock and then copied into answered for the switch below.
            std::lock_guard<std::mutex> lock(mutex_);
            answered = ++answers_[attempt.id];
        }
        switch (number % 4) {
            case 0:
                return scripted_answer{201};
            case 1:
                // Remainder 1: the first attempt gets 503 and is retried, and the second gets 201.
                return scripted_answer{answered == 1 ? 503u : 201u};
            case 2:
                return scripted_answer{404};
            default:
                // Remainder 3: the first two attempts get 200, which the pipeline retries (as
                // request_task_test expects), and the third gets 201.
                return scripted_answer{answered <= 2 ? 200u : 201u};
        }
    }

private:
    // Reads the digits after the 9-character key; for the body {"name":"n","number":3} the
    // substring is "3}" and stoul stops at the brace, giving 3.
    static std::uint32_t number_of(std::string const& body) {
        auto const at = body.find("\"number\":");
        return static_cast<std::uint32_t>(std::stoul(body.substr(at + 9)));
    }

    std::mutex mutex_;
    std::map<std::uint64_t, int> answers_;
};

TEST(pipeline_stress, every_callback_runs_exactly_once_and_the_pool_empties) {
    constexpr std::uint32_t senders = 4;
    constexpr std::uint32_t per_sender = 750;
    constexpr std::uint32_t total = senders * per_sender;

    for (answer_mode mode : {answer_mode::answering_thread, answer_mode::inline_on_sender}) {
        singleton<pending_request_pool>::create();
        singleton<callback_queue>::create();
        auto script = std::make_shared<answer_script>();
        // The script is held by shared_ptr, so the lambda the backend stores can be copied while
        // all copies share one attempt count.
        in_memory_backend::configure(mode, [script](sent_attempt const& attempt) { return (*script)(attempt); });

        std::atomic<bool> ticking{true};
        std::thread ticker([&] {
            while (ticking.load()) {
                // A credit of 20000 ms is more than any back-off delay (at most 16000 ms in
                // request_task_test), so a waiting request is resent on the next tick.
                http_retry_scheduler::tick_pending_tasks(20000);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

        // Each slot is written only by the callback of its own number.
        std::vector<int> runs(total, 0);
        std::vector<unsigned int> statuses(total, 0);
        std::vector<std::thread> threads;
        for (std::uint32_t s = 0; s < senders; ++s) {
            threads.emplace_back([&, s] {
                for (std::uint32_t i = 0; i < per_sender; ++i) {
                    std::uint32_t const number = s * per_sender + i;
                    EXPECT_EQ(create_sender::send("https://example.test", "ns", "key", item_payload{"n", number},
                                                  [&, number](http_response<item_created> const& r) {
                                                      ++runs[number];
                                                      statuses[number] = r.status;
                                                  }),
                              0);
                }
            });
        }

        std::uint32_t ran = 0;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Each 0 from cvl_tick is counted as one callback run, while the senders may still be
        // sending; the deadline keeps a lost callback from hanging the test.
        while (ran < total && std::chrono::steady_clock::now() < deadline) {
            if (cvl_tick() == 0) {
                ++ran;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        for (auto& thread : threads) {
            thread.join();
        }
        ticking.store(false);
        ticker.join();
        // Stopped only after the ticker, and before the singletons are destroyed.
        in_memory_backend::stop_answering_thread();

        EXPECT_EQ(ran, total);
        // Once the queue is drained, a further tick must return the same value the other tests see
        // with nothing queued.
        EXPECT_EQ(cvl_tick(), 13);
        for (std::uint32_t number = 0; number < total; ++number) {
            ASSERT_EQ(runs[number], 1) << number;
            ASSERT_EQ(statuses[number], expected_final_status(number)) << number;
        }

        // Finished requests must leave the pool without waiting for a release pass.
        EXPECT_TRUE(singleton<pending_request_pool>::get()->get_all_object_idx_list().empty());
        singleton<callback_queue>::destroy();
        singleton<pending_request_pool>::destroy();
    }
}

}  // namespace
