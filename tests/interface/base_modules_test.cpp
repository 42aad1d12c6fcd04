#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "diagnostics/log_streamer.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/singleton.h"
#include "http_comm/curl_task_submitter.h"
#include "support/known_session.h"
#include "support/loopback_http_server.h"

namespace {

using namespace std::chrono_literals;
using corvelin::test::loopback_http_server;
using corvelin::test::peer_fault;
using corvelin::test::scripted_response;
using streamer_holder = corvelin::singleton<corvelin::log_streamer::service>;

class base_modules_test : public ::testing::Test {
protected:
    void SetUp() override {
        server.answer_by_default(scripted_response{204, {}, {}});
        corvelin::test::set_known_session(server.base_url());
    }

    void TearDown() override { cvl_shutdown_base_modules(); }

    loopback_http_server server;
};

TEST_F(base_modules_test, log_streaming_functions_need_the_base_modules) {
    EXPECT_EQ(cvl_collect_log_streaming_data("too early"), corvelin::error::missing_log_streamer);
    EXPECT_EQ(cvl_stop_log_streaming(), corvelin::error::missing_log_streamer);
    EXPECT_EQ(cvl_shutdown_base_modules(), corvelin::error::success) << "nothing started is fine";

    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    EXPECT_EQ(cvl_collect_log_streaming_data("in time"), corvelin::error::success);
    EXPECT_EQ(cvl_collect_log_streaming_data(nullptr), corvelin::error::success);
    ASSERT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);

    EXPECT_EQ(cvl_collect_log_streaming_data("too late"), corvelin::error::missing_log_streamer);
    EXPECT_EQ(cvl_stop_log_streaming(), corvelin::error::missing_log_streamer);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(base_modules_test, second_startup_keeps_the_running_streamer) {
    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    auto const first = streamer_holder::get();
    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    EXPECT_EQ(streamer_holder::get(), first);
    EXPECT_EQ(first->start(), corvelin::error::log_streamer_already_running);
}

TEST_F(base_modules_test, stop_uploads_at_once_and_later_lines_are_ignored) {
    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    ASSERT_EQ(cvl_collect_log_streaming_data("kept"), corvelin::error::success);
    ASSERT_EQ(cvl_stop_log_streaming(), corvelin::error::success);
    // That the stop's upload does not wait for the turn is log_streamer_test's
    // to show, with a turn that never ends.
    ASSERT_TRUE(server.wait_for_requests(1, 20s)) << "the stop uploads the lines";
    EXPECT_EQ(cvl_collect_log_streaming_data("ignored"), corvelin::error::success);
    ASSERT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests().front().body.find("ignored"), std::string::npos);
}

TEST_F(base_modules_test, shutdown_makes_the_final_upload_and_a_restart_streams_again) {
    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    ASSERT_EQ(cvl_collect_log_streaming_data("first run"), corvelin::error::success);
    ASSERT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);
    EXPECT_EQ(server.request_count(), 1u) << "shutdown returns after the final upload";

    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    ASSERT_EQ(cvl_collect_log_streaming_data("second run"), corvelin::error::success);
    ASSERT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_NE(server.requests().back().body.find("second run"), std::string::npos);
}

// What a host streaming lines cannot see: they wait for the playtest
// identifier, and an empty one drops them. Each stop's final upload reads the
// settings when it runs; a second start-up waits for it, so the settings
// change only after that.
TEST_F(base_modules_test, lines_wait_for_the_playtest_and_an_empty_one_drops_them) {
    corvelin::playtest_id::set(std::nullopt);
    ASSERT_EQ(cvl_initiate_base_modules(), CVL_SUCCESS);
    ASSERT_EQ(cvl_collect_log_streaming_data("waited"), CVL_SUCCESS);
    ASSERT_EQ(cvl_stop_log_streaming(), CVL_SUCCESS);
    ASSERT_EQ(cvl_initiate_base_modules(), CVL_SUCCESS) << "restarts the stopped streaming";
    EXPECT_EQ(server.request_count(), 0u) << "nothing goes out without a playtest";

    cvl_config_set_playtest_id("playtest-2");
    ASSERT_EQ(cvl_collect_log_streaming_data("later"), CVL_SUCCESS);
    ASSERT_EQ(cvl_stop_log_streaming(), CVL_SUCCESS);
    ASSERT_TRUE(server.wait_for_requests(1, 20s));
    auto const batch = server.requests().front().body;
    EXPECT_LT(batch.find("waited"), batch.find("later")) << batch;

    cvl_config_set_playtest_id("");
    ASSERT_EQ(cvl_initiate_base_modules(), CVL_SUCCESS);
    ASSERT_EQ(cvl_collect_log_streaming_data("dropped"), CVL_SUCCESS);
    ASSERT_EQ(cvl_stop_log_streaming(), CVL_SUCCESS);
    ASSERT_EQ(cvl_initiate_base_modules(), CVL_SUCCESS);

    cvl_config_set_playtest_id("playtest-3");
    ASSERT_EQ(cvl_collect_log_streaming_data("after"), CVL_SUCCESS);
    ASSERT_EQ(cvl_shutdown_base_modules(), CVL_SUCCESS);
    ASSERT_EQ(server.request_count(), 2u);
    EXPECT_NE(server.requests().back().body.find("after"), std::string::npos);
    EXPECT_EQ(server.requests().back().body.find("dropped"), std::string::npos);
}

TEST_F(base_modules_test, shutdown_is_bounded_against_a_peer_that_never_answers) {
    server.answer_by_default(scripted_response{204, {}, {}, peer_fault::never_answer});
    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    ASSERT_EQ(cvl_collect_log_streaming_data("never acknowledged"), corvelin::error::success);
    auto const started = std::chrono::steady_clock::now();
    EXPECT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_EQ(server.request_count(), 1u);
}

// 2 bytes a second pass the low-speed check; the final upload is bounded all
// the same, whether the host shuts down or simply leaves main. (A 204 could
// carry no body to trickle.)
scripted_response trickling_answer() {
    return scripted_response{200, {}, std::string(4000, ' '), peer_fault::slow_body, 500ms};
}

TEST_F(base_modules_test, shutdown_is_bounded_against_a_peer_that_trickles_its_answer) {
    server.answer_by_default(trickling_answer());
    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    ASSERT_EQ(cvl_collect_log_streaming_data("uploaded slowly"), corvelin::error::success);
    auto const started = std::chrono::steady_clock::now();
    EXPECT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(base_modules_test, leaving_main_without_shutdown_is_bounded_against_a_trickling_peer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    server.answer_by_default(trickling_answer());
    EXPECT_EXIT(
        {
            ::alarm(40);  // a hang ends the child with SIGALRM instead of an exit code
            cvl_initiate_base_modules();
            cvl_collect_log_streaming_data("uploaded while the process exits");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(base_modules_test, shutdown_during_an_unanswered_upload_makes_no_second_upload) {
    // The periodic upload is already stalled on a silent backend when the
    // host shuts down: shutdown waits for that one transfer bound, not for
    // a second, final upload on top of it.
    server.answer_by_default(scripted_response{204, {}, {}, peer_fault::never_answer});
    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    corvelin::http_comm_impl::transfer_limits short_stall;
    short_stall.low_speed_time_s = 3;
    corvelin::singleton<corvelin::http_comm_impl::curl_task_submitter>::get()->set_transfer_limits(short_stall);
    ASSERT_EQ(cvl_collect_log_streaming_data("first batch"), corvelin::error::success);
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    ASSERT_EQ(cvl_collect_log_streaming_data("collected while the upload stalls"), corvelin::error::success);
    EXPECT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(base_modules_test, shutdown_waits_for_the_final_upload_when_a_log_callback_holds_the_streamer) {
    // A host that streams the library's own log lines reaches the streamer
    // from its log callback, on the upload thread. Holding it there while
    // shutdown drops the holder's reference leaves the last reference on the
    // upload thread; shutdown must still wait for the final upload instead
    // of tearing the transport down under it.
    std::promise<void> holding;
    std::atomic<bool> fired{false};
    corvelin::log::set_severity(CVL_LOG_INFO);
    corvelin::log::set_callback([&](cvl_log_severity, char const* message) {
        if (std::string(message) != "log stream successfully sent" || fired.exchange(true)) {
            return;
        }
        auto const streamer = streamer_holder::get();
        streamer->collect_log_data(message);
        holding.set_value();
        std::this_thread::sleep_for(500ms);  // shutdown begins meanwhile
    });
    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    ASSERT_EQ(cvl_collect_log_streaming_data("first batch"), corvelin::error::success);
    ASSERT_EQ(holding.get_future().wait_for(10s), std::future_status::ready);

    EXPECT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);
    ASSERT_EQ(server.request_count(), 2u) << "shutdown returned before the final upload was made";
    EXPECT_NE(server.requests().back().body.find("log stream successfully sent"), std::string::npos);
    corvelin::log::set_callback(nullptr);
}

std::size_t running_threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Polls until the process is back to `count` threads (library threads that
// were detached have ended) or the time is up.
bool threads_back_to(std::size_t count, std::chrono::seconds limit) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (running_threads() > count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A host whose log callback shuts the library down, on whatever library
// thread the line comes from: each module is then released on one of its own
// threads, which must carry on (detached) over state it still owns and end.
TEST_F(base_modules_test, released_from_a_library_thread_every_thread_ends_and_nothing_is_used_after_release) {
    struct trigger_case {
        char const* line_start;
        int status;
    };
    // A sanitizer's own helper thread starts with the first thread: it is
    // part of the baseline, not a library thread left running.
    std::thread([] {}).join();
    for (auto const& c : {trigger_case{"performing curl multi", 204},
                          trigger_case{"curl attempt to send request", 204},
                          trigger_case{"Retry Attempt(s)", 204},
                          trigger_case{"Retry attempt(s)", 503},
                          trigger_case{"log stream successfully sent", 204}}) {
        SCOPED_TRACE(c.line_start);
        std::size_t const threads_before = running_threads();
        auto const peer = std::make_unique<loopback_http_server>();
        peer->answer_by_default(scripted_response{c.status, {}, {}});
        corvelin::base_url::set(peer->base_url());

        auto const host_thread = std::this_thread::get_id();
        std::atomic<bool> fired{false};
        std::atomic<bool> shut_down{false};
        corvelin::log::set_severity(CVL_LOG_VERBOSE);
        corvelin::log::set_callback([&, trigger = std::string(c.line_start)](cvl_log_severity, char const* message) {
            if (std::this_thread::get_id() == host_thread || std::string(message).rfind(trigger, 0) != 0 ||
                fired.exchange(true)) {
                return;
            }
            cvl_shutdown_base_modules();
            shut_down.store(true);
        });

        ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
        ASSERT_EQ(cvl_collect_log_streaming_data("a line"), corvelin::error::success);
        ASSERT_EQ(cvl_stop_log_streaming(), corvelin::error::success);
        for (int i = 0; i < 20; ++i) {
            cvl_update_existing_session_with_external_user_id("player-1");
        }
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        while (!shut_down.load() && std::chrono::steady_clock::now() < deadline) {
            cvl_tick();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(shut_down.load());
        peer->stop();
        EXPECT_TRUE(threads_back_to(threads_before, 20s)) << running_threads() << " threads still run";
        corvelin::log::set_callback(nullptr);
        EXPECT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);
    }
}

// How long the game thread keeps starting and shutting down: bounded for the
// suite, longer by hand with CORVELIN_SHUTDOWN_RACE_SECONDS.
std::chrono::seconds shutdown_race_length() {
    if (char const* configured = std::getenv("CORVELIN_SHUTDOWN_RACE_SECONDS")) {
        return std::chrono::seconds(std::max(1L, std::strtol(configured, nullptr, 10)));
    }
    return 10s;
}

// Engines send from several threads. Eight host threads send session updates
// while the game thread starts and shuts the base modules down, round after
// round: every send is taken (0) or refused as not started (11), every answer
// reaches the request it belongs to, and afterwards the pipeline serves every
// thread again.
TEST_F(base_modules_test, sends_from_host_threads_racing_start_and_shutdown_are_taken_or_refused_as_not_started) {
    constexpr int sender_count = 8;
    server.keep_requests(false);
    server.answer_with([](corvelin::test::recorded_request const& request) {
        return scripted_response{request.body.find("-ok") != std::string::npos ? 204 : 404, {}, {}};
    });
    std::mutex answers_mutex;
    std::vector<std::string> successes;
    corvelin::log::set_severity(CVL_LOG_INFO);
    corvelin::log::set_callback([&](cvl_log_severity, char const* message) {
        std::string const line(message);
        if (line.rfind("Session ", 0) == 0 && line.find("updated with external user id") != std::string::npos) {
            std::lock_guard<std::mutex> lock(answers_mutex);
            successes.push_back(line);
        }
    });

    std::atomic<bool> sending{true};
    std::atomic<long> taken{0};
    std::atomic<long> refused{0};
    std::mutex unexpected_mutex;
    std::vector<cvl_error_code> unexpected;
    std::vector<std::thread> senders;
    for (int t = 0; t < sender_count; ++t) {
        senders.emplace_back([&, t] {
            for (long n = 0; sending.load(); ++n) {
                std::string const id =
                    "t" + std::to_string(t) + "-" + std::to_string(n) + (n % 2 == 0 ? "-ok" : "-bad");
                cvl_error_code const answer = cvl_update_existing_session_with_external_user_id(id.c_str());
                if (answer == corvelin::error::success) {
                    taken.fetch_add(1);
                } else if (answer == corvelin::error::missing_pending_request_pool) {
                    refused.fetch_add(1);
                } else {
                    std::lock_guard<std::mutex> lock(unexpected_mutex);
                    unexpected.push_back(answer);
                }
                std::this_thread::sleep_for(100us);
            }
        });
    }
    auto const started = std::chrono::steady_clock::now();
    auto const race_end = started + shutdown_race_length();
    long rounds = 0;
    while (std::chrono::steady_clock::now() < race_end) {
        if (cvl_initiate_base_modules() != corvelin::error::success) {
            ADD_FAILURE() << "start-up failed in round " << rounds;
            break;
        }
        auto const up_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * (rounds % 7));
        while (std::chrono::steady_clock::now() < up_until) {
            if (cvl_tick() != 0) {
                std::this_thread::sleep_for(200us);
            }
        }
        EXPECT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);
        ++rounds;
    }
    sending.store(false);
    for (auto& sender : senders) {
        sender.join();
    }
    double const minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60;

    // Every thread is served once the modules stay up.
    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    std::vector<std::thread> final_senders;
    std::atomic<int> final_taken{0};
    for (int t = 0; t < sender_count; ++t) {
        final_senders.emplace_back([&, t] {
            std::string const id = "final" + std::to_string(t) + "-ok";
            if (cvl_update_existing_session_with_external_user_id(id.c_str()) == corvelin::error::success) {
                final_taken.fetch_add(1);
            }
        });
    }
    for (auto& sender : final_senders) {
        sender.join();
    }
    auto count_final = [&] {
        std::lock_guard<std::mutex> lock(answers_mutex);
        return std::count_if(successes.begin(), successes.end(),
                             [](std::string const& line) { return line.find(" final") != std::string::npos; });
    };
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (count_final() < sender_count && std::chrono::steady_clock::now() < deadline) {
        if (cvl_tick() != 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);
    corvelin::log::set_callback(nullptr);

    std::printf("%ld rounds, %d sending threads, %.2f minutes: %ld sends taken, %ld refused as not started\n", rounds,
                sender_count, minutes, taken.load(), refused.load());
    EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " sends answered neither 0 nor 11, first "
                                    << unexpected.front();
    EXPECT_GT(taken.load(), 0);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(final_taken.load(), sender_count);
    EXPECT_EQ(count_final(), sender_count) << "a thread's request was not served after the last round";
    for (auto const& line : successes) {
        EXPECT_NE(line.find("-ok"), std::string::npos) << "an answer reached another request: " << line;
    }
}

}  // namespace
