// Start-up and shutdown called from several host threads at once, and from
// host callbacks that run inside them. Every call must end, and afterwards
// each level is either started (every one of its modules runs) or not (none
// does). A call that hangs cannot be recovered in-process: a watchdog ends
// the process with a message instead of letting the suite hang.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "diagnostics/crash_video.h"
#include "diagnostics/device_id.h"
#include "diagnostics/log_streamer.h"
#include "diagnostics/shared_mem.h"
#include "diagnostics/unix_profiler.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/singleton.h"
#include "http_comm/callback_queue.h"
#include "http_comm/curl_task_pool.h"
#include "http_comm/curl_task_solver.h"
#include "http_comm/curl_task_submitter.h"
#include "http_comm/http_retry_scheduler.h"
#include "http_comm/pending_request_pool.h"
#include "support/host_ticks.h"
#include "support/known_session.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using corvelin::singleton;
using corvelin::test::loopback_http_server;
using corvelin::test::scripted_response;
namespace error = corvelin::error;

// Calls of one run, shared among its threads.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int runs_per_case = 4;
constexpr int calls_per_run = 240;
#else
constexpr int runs_per_case = 6;
constexpr int calls_per_run = 1600;
#endif
// Far above what a run takes; a run still going then is stuck.
constexpr auto run_limit = 40s;

// How a child run ended.
constexpr int run_ended_consistent = 0;
constexpr int run_hung = 2;
constexpr int run_inconsistent = 3;

constexpr int max_threads = 4;

// Ends the process with a message when the run is not over in time: which
// phase it was in and which call each racing thread was inside.
class watchdog {
public:
    explicit watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (done_changed_.wait_for(lock, limit, [this] { return done_; })) {
                  return;
              }
              std::fprintf(stderr, "watchdog: no end after %lld s, in phase \"%s\"\n",
                           static_cast<long long>(limit.count()), phase_.load());
              for (std::size_t t = 0; t < inside_.size(); ++t) {
                  if (char const* call = inside_[t].load()) {
                      std::fprintf(stderr, "  thread %zu still inside %s\n", t, call);
                  }
              }
              std::fflush(stderr);
              std::_Exit(run_hung);
          }) {}

    ~watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

    void phase(char const* name) { phase_.store(name); }
    void inside(int thread, char const* call) { inside_[thread].store(call); }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::atomic<char const*> phase_{"start"};
    std::array<std::atomic<char const*>, max_threads> inside_{};
    std::thread thread_;
};

struct lifecycle_call {
    char const* name;
    cvl_error_code (*call)();
};

lifecycle_call const lifecycle_calls[] = {
    {"cvl_initiate_base_modules", [] { return cvl_initiate_base_modules(); }},
    {"cvl_shutdown_base_modules", [] { return cvl_shutdown_base_modules(); }},
    {"cvl_initiate_main_modules", [] { return cvl_initiate_main_modules(4); }},
    {"cvl_shutdown_main_modules",
     [] {
         cvl_shutdown_main_modules();
         return cvl_error_code{error::success};
     }},
};

template <class Module>
bool held() {
    return singleton<Module>::get() != nullptr;
}

// How many of a level's modules are held: all or none is consistent.
int base_modules_held() {
    namespace http = corvelin::http_comm;
    namespace curl = corvelin::http_comm_impl;
    return held<http::pending_request_pool>() + held<http::http_retry_scheduler>() +
           held<curl::curl_task_submitter>() + held<curl::curl_task_solver>() + held<corvelin::callback_queue>() +
           held<curl::curl_task_pool>() + held<corvelin::log_streamer::service>();
}
constexpr int base_module_count = 7;

int main_modules_held() {
    return held<corvelin::shared_mem::unix_impl>() + held<corvelin::device_idz::unix_impl>() +
           held<corvelin::crash_video::null_recorder>() + held<corvelin::profiler::unix_profiler>();
}
constexpr int main_module_count = 4;

bool level_consistent(char const* level, int held_count, int module_count) {
    if (held_count == 0 || held_count == module_count) {
        return true;
    }
    std::fprintf(stderr, "%s modules half started: %d of %d held\n", level, held_count, module_count);
    return false;
}

std::atomic<int> sessions_answered{0};

void on_session(cvl_callback_http_response const*, char const* session_id, char const*) {
    if (session_id != nullptr && std::string(session_id) == "race-session") {
        sessions_answered.fetch_add(1);
    }
}

// One run: `thread_count` host threads each make random start-up and
// shutdown calls; then the state is checked as it was left, and a clean
// start must send a session. Answers how the run ended.
int race_then_check(int thread_count, unsigned seed) {
    watchdog guard(std::chrono::duration_cast<std::chrono::seconds>(run_limit));
    corvelin::test::temp_home const home;
    std::atomic<int> unexpected_answers{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            // Rounds of the four calls, each round in an order of its own.
            std::mt19937 random(seed * 31 + static_cast<unsigned>(t));
            std::array<int, 4> order{0, 1, 2, 3};
            for (int n = 0; n < calls_per_run / thread_count; ++n) {
                if (n % 4 == 0) {
                    std::shuffle(order.begin(), order.end(), random);
                }
                auto const& chosen = lifecycle_calls[order[n % 4]];
                guard.inside(t, chosen.name);
                cvl_error_code const answer = chosen.call();
                guard.inside(t, nullptr);
                if (answer != error::success) {
                    std::fprintf(stderr, "%s answered %d\n", chosen.name, answer);
                    unexpected_answers.fetch_add(1);
                }
            }
        });
    }
    guard.phase("racing calls");
    for (auto& thread : threads) {
        thread.join();
    }

    guard.phase("checking the state left");
    bool consistent = unexpected_answers.load() == 0;
    consistent = level_consistent("base", base_modules_held(), base_module_count) && consistent;
    consistent = level_consistent("main", main_modules_held(), main_module_count) && consistent;
    if (auto const streamer = singleton<corvelin::log_streamer::service>::get()) {
        if (streamer->start() != error::log_streamer_already_running) {
            std::fprintf(stderr, "the log streamer is held but its upload thread was not running\n");
            consistent = false;
        }
    }

    guard.phase("clean start");
    loopback_http_server server;
    server.answer_by_default(scripted_response{201, {}, R"({"configurations":{},"session_id":"race-session"})"});
    corvelin::base_url::set(server.base_url());
    corvelin::namespace_::set("studio");
    corvelin::api_key::set("key-1");
    corvelin::game_version_id::set("gv-3");
    cvl_error_code const base = cvl_initiate_base_modules();
    cvl_error_code const main = cvl_initiate_main_modules(4);
    cvl_error_code const session = cvl_start_new_session(on_session, nullptr);
    if (base != error::success || main != error::success || session != error::success) {
        std::fprintf(stderr, "clean start: base %d, main %d, then a session %d\n", base, main, session);
        consistent = false;
    }
    if ((base == error::success) != (session != error::missing_pending_request_pool)) {
        std::fprintf(stderr, "start-up answered %d but a session %d\n", base, session);
        consistent = false;
    }
    guard.phase("session answer");
    if (session == error::success &&
        !corvelin::test::tick_until([] { return sessions_answered.load() > 0; }, 20s)) {
        std::fprintf(stderr, "the session sent after a clean start was never answered (%zu requests arrived)\n",
                     server.request_count());
        consistent = false;
    }

    guard.phase("final shutdown");
    cvl_shutdown_main_modules();
    cvl_shutdown_base_modules();
    if (base_modules_held() + main_modules_held() != 0 ||
        cvl_start_new_session(on_session, nullptr) != error::missing_pending_request_pool) {
        std::fprintf(stderr, "modules still held after the final shutdown\n");
        consistent = false;
    }
    std::fflush(stderr);
    return consistent ? run_ended_consistent : run_inconsistent;
}

TEST(start_and_shutdown_race, every_run_ends_and_leaves_each_level_started_or_not) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int thread_count : {2, 4}) {
        std::vector<int> endings;
        for (int run = 0; run < runs_per_case; ++run) {
            unsigned const seed = static_cast<unsigned>(thread_count * 1000 + run);
            // The predicate runs here, in the parent: it only records.
            auto const record_ending = [&endings](int status) {
                endings.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                return endings.back() == run_ended_consistent;
            };
            EXPECT_EXIT(std::_Exit(race_then_check(thread_count, seed)), record_ending, "")
                << thread_count << " threads, run " << run;
        }
        long const hung_runs = std::count(endings.begin(), endings.end(), run_hung);
        long const inconsistent_runs = std::count(endings.begin(), endings.end(), run_inconsistent);
        std::printf("%d threads, %d calls each: %ld of %zu runs hung, %ld left an inconsistent state\n",
                    thread_count, calls_per_run / thread_count, hung_runs, endings.size(), inconsistent_runs);
        EXPECT_EQ(hung_runs, 0) << thread_count << " threads";
        EXPECT_EQ(inconsistent_runs, 0) << thread_count << " threads";
    }
}

// Brings both levels to the state a call expects to start from: started
// before a shutdown, stopped before a start-up.
void bring_to_state_before(lifecycle_call const& call) {
    bool const starting = std::string(call.name).find("initiate") != std::string::npos;
    if (starting) {
        cvl_shutdown_main_modules();
        cvl_shutdown_base_modules();
    } else {
        ASSERT_EQ(cvl_initiate_base_modules(), error::success);
        ASSERT_EQ(cvl_initiate_main_modules(4), error::success);
    }
}

// How many modules of each level a call leaves held.
struct held_counts {
    int base;
    int main;
};

held_counts held_after(lifecycle_call const& call) {
    std::string const name = call.name;
    bool const starting = name.find("initiate") != std::string::npos;
    bool const base = name.find("base") != std::string::npos;
    int const other_level = starting ? 0 : 1;
    if (base) {
        return {starting ? base_module_count : 0, other_level * main_module_count};
    }
    return {other_level * base_module_count, starting ? main_module_count : 0};
}

thread_local bool inside_log_callback = false;

// The host's log callback runs on the calling thread while the base modules
// start and shut down (the main modules' calls log nothing there). One that
// calls any of the four again, at any line, is refused: the outer call goes
// on undisturbed and leaves its level whole.
TEST(start_and_shutdown_from_callbacks, a_call_from_inside_another_on_the_same_thread_is_refused) {
    watchdog guard(60s);
    corvelin::test::temp_home const home;
    corvelin::log::set_severity(CVL_LOG_VERBOSE);
    auto const host_thread = std::this_thread::get_id();
    for (auto const& outer : {lifecycle_calls[0], lifecycle_calls[1]}) {
        for (auto const& inner : lifecycle_calls) {
            SCOPED_TRACE(std::string(inner.name) + " from inside " + outer.name);
            guard.phase(outer.name);
            bring_to_state_before(outer);
            int inner_calls = 0;
            int inner_calls_run = 0;
            std::atomic<bool> armed{true};
            corvelin::log::set_callback([&](cvl_log_severity, char const*) {
                if (!armed.load() || std::this_thread::get_id() != host_thread || inside_log_callback) {
                    return;
                }
                inside_log_callback = true;
                ++inner_calls;
                inner_calls_run += inner.call() != CVL_START_OR_SHUTDOWN_IN_PROGRESS;
                inside_log_callback = false;
            });
            EXPECT_EQ(outer.call(), error::success);
            armed.store(false);
            corvelin::log::set_callback(nullptr);

            EXPECT_GT(inner_calls, 0) << "nothing was logged on the host thread";
            if (std::string(inner.name) != "cvl_shutdown_main_modules") {
                EXPECT_EQ(inner_calls_run, 0) << "of " << inner_calls << " calls were not refused";
            }
            held_counts const expected = held_after(outer);
            EXPECT_EQ(base_modules_held(), expected.base);
            EXPECT_EQ(main_modules_held(), expected.main);
        }
    }
    cvl_shutdown_main_modules();
    cvl_shutdown_base_modules();
}

// The upload thread's lines reach the host's callback too, while the host
// thread's start-up or shutdown waits for that thread's last upload. A call
// from the callback there can neither wait for the host thread's call (that
// one waits for it) nor run inside it: it is refused.
TEST(start_and_shutdown_from_callbacks, a_call_from_the_upload_thread_that_the_host_thread_waits_for_is_refused) {
    struct upload_case {
        char const* what;
        bool stop_streaming_first;  // a restart then waits for the final upload
        lifecycle_call outer;
        lifecycle_call inner;
        int base_held_after;
    };
    watchdog guard(60s);
    loopback_http_server server;
    // Slow enough (a second) that the host thread is waiting when the answer
    // is logged.
    server.answer_by_default(
        scripted_response{200, {}, "0123456789", corvelin::test::peer_fault::slow_body, 100ms});
    corvelin::test::set_known_session(server.base_url());
    corvelin::log::set_severity(CVL_LOG_INFO);
    auto const host_thread = std::this_thread::get_id();
    for (auto const& c : {upload_case{"shutdown", false, lifecycle_calls[1], lifecycle_calls[0], 0},
                          upload_case{"restart after a stop", true, lifecycle_calls[0], lifecycle_calls[1],
                                      base_module_count}}) {
        SCOPED_TRACE(c.what);
        guard.phase(c.what);
        ASSERT_EQ(cvl_initiate_base_modules(), error::success);
        std::atomic<bool> fired{false};
        std::atomic<cvl_error_code> inner_answer{-1};
        corvelin::log::set_callback([&](cvl_log_severity, char const* message) {
            if (std::this_thread::get_id() == host_thread ||
                std::string(message).find("log stream") == std::string::npos || fired.exchange(true)) {
                return;
            }
            inner_answer.store(c.inner.call());
        });
        ASSERT_EQ(cvl_collect_log_streaming_data("a line"), error::success);
        if (c.stop_streaming_first) {
            ASSERT_EQ(cvl_stop_log_streaming(), error::success);
            ASSERT_TRUE(server.wait_for_requests(server.request_count() + 1, 20s));
        }
        EXPECT_EQ(c.outer.call(), error::success);
        EXPECT_TRUE(fired.load()) << "the host thread's call returned before the upload was answered";
        EXPECT_EQ(inner_answer.load(), CVL_START_OR_SHUTDOWN_IN_PROGRESS);
        EXPECT_EQ(base_modules_held(), c.base_held_after);
        corvelin::log::set_callback(nullptr);
        cvl_shutdown_base_modules();
    }
}

}  // namespace
