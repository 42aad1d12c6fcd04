/*
 * Tests the profiling C functions against a loopback server that answers 204 by default. SetUp
 * sets the backend settings, enables GPU profiling and starts the base modules. start_main_modules
 * then starts the main modules and shortens the profiler's send period, so uploads happen within
 * the test's waits. TearDown shuts down the main modules before the base modules. The cases cover
 * answers without a profiler, the session requirement, the upload body, prompt shutdown during a
 * stalled or held upload, and log callbacks that call back into profiling from the upload thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include <rapidjson/document.h>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "diagnostics/unix_profiler.h"
#include "foundation/error.h"
#include "foundation/singleton.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using corvelin::test::loopback_http_server;
using corvelin::test::peer_fault;
using corvelin::test::scripted_response;
using profiler_holder = corvelin::singleton<corvelin::profiler::unix_profiler>;
using clock_type = std::chrono::steady_clock;

// With no profiler made, every profiling call answers missing_profiling_manager.
void expect_profiler_missing() {
    EXPECT_EQ(cvl_start_profiling(), corvelin::error::missing_profiling_manager);
    EXPECT_EQ(cvl_stop_profiling(), corvelin::error::missing_profiling_manager);
    EXPECT_EQ(cvl_update_profiling_basic_data(0.016f, 1.0f, 2.0f), corvelin::error::missing_profiling_manager);
    EXPECT_EQ(cvl_store_profiling_data(), corvelin::error::missing_profiling_manager);
}

// A host whose log callback calls back into profiling from the upload
// thread's first "send profiling data" line, while the host's own thread is
// inside another profiling call.
struct reentry_case {
    char const* name;
    void (*host_call)();
    cvl_error_code (*callback_call)();
    cvl_error_code callback_answer;
};

// Shared between the test thread and the upload thread's log callback. -1 in callback_answer means
// the callback has not answered yet.
std::atomic<cvl_error_code (*)()> callback_call{nullptr};
std::atomic<bool> callback_entered{false};
std::atomic<int> callback_answer{-1};

void reentering_log(cvl_log_severity, char const* message) {
    // The exchange lets only the first "send profiling data" line act; every other message and
    // every later such line returns at once.
    if (std::string_view(message) != "send profiling data" || callback_entered.exchange(true)) {
        return;
    }
    std::this_thread::sleep_for(200ms);  // the host's call is under way by now
    callback_answer.store(callback_call.load()());
}

class profiling_functions_test : public ::testing::Test {
protected:
    void SetUp() override {
        server.answer_by_default(scripted_response{204, {}, {}});
        corvelin::base_url::set(server.base_url());
        corvelin::namespace_::set("studio");
        corvelin::game_version_id::set("gv-3");
        corvelin::api_key::set("key-1");
        corvelin::enable_gpu_profiling::set(true);
        ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    }

    void TearDown() override {
        cvl_shutdown_main_modules();
        cvl_shutdown_base_modules();
    }

    // The main modules with the profiler's send period shortened.
    void start_main_modules(std::uint64_t send_period_ms) {
        ASSERT_EQ(cvl_initiate_main_modules(4), corvelin::error::success);
        auto const profiler = profiler_holder::get();
        ASSERT_NE(profiler, nullptr);
        // The period is in milliseconds, as the waits in the tests assume.
        profiler->set_send_period(send_period_ms);
    }

    corvelin::test::temp_home home;
    loopback_http_server server;
};

TEST_F(profiling_functions_test, every_function_answers_6_without_the_main_modules) {
    corvelin::session_id::set("session-9");
    expect_profiler_missing();
    start_main_modules(100);
    // Storing succeeds once the main modules run, even without a session.
    EXPECT_EQ(cvl_store_profiling_data(), corvelin::error::success);
    cvl_shutdown_main_modules();
    // Shutting down the main modules removes the profiler again.
    expect_profiler_missing();
}

TEST_F(profiling_functions_test, start_without_a_session_answers_71_and_starts_nothing) {
    start_main_modules(100);
    EXPECT_EQ(cvl_start_profiling(), corvelin::error::no_session_id);
    // Only start needs a session; updating frame data still succeeds.
    EXPECT_EQ(cvl_update_profiling_basic_data(0.016f, 1.0f, 2.0f), corvelin::error::success);
    EXPECT_FALSE(server.wait_for_requests(1, 500ms));
}

TEST_F(profiling_functions_test, a_session_is_profiled_from_start_to_stop) {
    start_main_modules(300);
    corvelin::session_id::set("session-9");
    ASSERT_EQ(cvl_start_profiling(), corvelin::error::success);
    EXPECT_EQ(cvl_update_profiling_basic_data(0.016f, 7.5f, 2.0f), corvelin::error::success);
    EXPECT_EQ(cvl_store_profiling_data(), corvelin::error::success);
    ASSERT_TRUE(server.wait_for_requests(1, 20s));
    EXPECT_EQ(cvl_stop_profiling(), corvelin::error::success);

    rapidjson::Document body;
    body.Parse(server.requests()[0].body.c_str());
    ASSERT_TRUE(body.IsObject());
    EXPECT_STREQ(body["session_id"].GetString(), "session-9");
    ASSERT_EQ(body["frames"].Size(), 1u);
    // The 0.016 s frame time becomes 16.0 in the body.
    EXPECT_DOUBLE_EQ(body["frames"][0]["frametime"].GetDouble(), 16.0) << "seconds are uploaded as milliseconds";
    EXPECT_DOUBLE_EQ(body["frames"][0]["gpu"].GetDouble(), 7.5) << "the GPU time passes unchanged";

    // The first answer was never ticked, and the stop ended the run anyway.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(profiling_functions_test, shutdown_during_an_unanswered_upload_is_prompt) {
    // Every request is left unanswered, so the upload stays under way.
    server.answer_by_default(scripted_response{204, {}, {}, peer_fault::never_answer});
    start_main_modules(200);
    corvelin::session_id::set("session-9");
    ASSERT_EQ(cvl_start_profiling(), corvelin::error::success);
    ASSERT_TRUE(server.wait_for_requests(1, 20s));

    // The upload ends only with its 30-second stall limit, and its answer
    // is then queued for the next tick: none yet means the shutdown did not
    // wait for it.
    auto const shutting_down = clock_type::now();
    cvl_shutdown_main_modules();
    // Nothing queued for the tick means the shutdown did not wait for the stalled upload to
    // finish.
    EXPECT_EQ(cvl_tick(), corvelin::error::no_callback_to_call) << "the shutdown waited for the upload's answer";
    expect_profiler_missing();
    EXPECT_EQ(cvl_shutdown_base_modules(), corvelin::error::success);
    // Well below the 30-second stall limit.
    EXPECT_LT(clock_type::now() - shutting_down, 15s) << "the transport's shutdown waited for the stall limit";
}

TEST_F(profiling_functions_test, shutdown_ends_the_uploads_of_a_profiler_someone_still_holds) {
    start_main_modules(200);
    corvelin::session_id::set("session-9");
    ASSERT_EQ(cvl_start_profiling(), corvelin::error::success);
    ASSERT_TRUE(server.wait_for_requests(1, 20s));
    auto const answered_by = clock_type::now() + 3s;
    // Ticks until the first upload's answer is delivered, or for at most 3 s, so the shutdown
    // starts with no answer pending.
    while (cvl_tick() == corvelin::error::no_callback_to_call && clock_type::now() < answered_by) {
        std::this_thread::sleep_for(2ms);
    }

    // Keeps a handle to the profiler across the shutdown.
    auto const still_held = profiler_holder::get();
    cvl_shutdown_main_modules();
    expect_profiler_missing();
    std::this_thread::sleep_for(700ms);  // three more periods
    // A single request shows that the held profiler sent nothing after the shutdown.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(profiling_functions_test, log_callback_on_the_upload_thread_may_call_the_profiling_functions) {
    // When the host stops while the callback restarts, the restart succeeds. When the host shuts
    // down while the callback stops, the stop finds no manager.
    reentry_case const cases[] = {
        {"stop while the callback restarts", [] { cvl_stop_profiling(); }, &cvl_start_profiling,
         corvelin::error::success},
        {"shutdown while the callback stops", &cvl_shutdown_main_modules, &cvl_stop_profiling,
         corvelin::error::missing_profiling_manager},
    };
    corvelin::session_id::set("session-9");
    for (auto const& tried : cases) {
        SCOPED_TRACE(tried.name);
        start_main_modules(100);
        callback_call.store(tried.callback_call);
        callback_entered.store(false);
        callback_answer.store(-1);
        // Debug severity lets the "send profiling data" line through to the callback.
        cvl_set_log_severity(CVL_LOG_DEBUG);
        cvl_set_log_callback(&reentering_log);
        ASSERT_EQ(cvl_start_profiling(), corvelin::error::success);
        auto const entered_by = clock_type::now() + 3s;
        // Waits until the callback has started its 200 ms sleep, so the host's call below runs
        // inside it.
        while (!callback_entered.load() && clock_type::now() < entered_by) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(callback_entered.load());

        // A deadlock would hang the host's call: report it instead of waiting.
        std::promise<void> returned;
        std::thread host([&] {
            tried.host_call();
            returned.set_value();
        });
        if (returned.get_future().wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "the host's call and the callback wait for each other";
            // _Exit ends the process at once, because a deadlocked thread could not be joined.
            std::_Exit(1);
        }
        host.join();
        auto const answered_by = clock_type::now() + 3s;
        while (callback_answer.load() == -1 && clock_type::now() < answered_by) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(callback_answer.load(), tried.callback_answer);
        cvl_set_log_callback(nullptr);
        // Each case shuts down here so that the next case starts a fresh profiler.
        cvl_shutdown_main_modules();
    }
}

}  // namespace
