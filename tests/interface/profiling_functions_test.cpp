#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <rapidjson/document.h>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "diagnostics/unix_profiler.h"
#include "foundation/error.h"
#include "foundation/singleton.h"
#include "http_comm/http_worker.h"
#include "support/loopback_http_server.h"

namespace {

using namespace std::chrono_literals;
using corvelin::test::loopback_http_server;
using corvelin::test::scripted_response;
using profiler_holder = corvelin::singleton<corvelin::profiler::unix_profiler>;

class profiling_functions_test : public ::testing::Test {
protected:
    void SetUp() override {
        server.answer_by_default(scripted_response{204, {}, {}});
        ASSERT_EQ(corvelin::http_comm::startup_worker(), corvelin::error::success);
        corvelin::base_url::set(server.base_url());
        corvelin::namespace_::set("studio");
        corvelin::game_version_id::set("gv-3");
        corvelin::api_key::set("key-1");
        corvelin::enable_gpu_profiling::set(true);
    }

    void TearDown() override {
        profiler_holder::destroy();
        corvelin::http_comm::shutdown_worker();
    }

    loopback_http_server server;
};

TEST_F(profiling_functions_test, every_function_answers_6_without_the_profiler) {
    corvelin::session_id::set("session-9");
    EXPECT_EQ(cvl_start_profiling(), corvelin::error::missing_profiling_manager);
    EXPECT_EQ(cvl_stop_profiling(), corvelin::error::missing_profiling_manager);
    EXPECT_EQ(cvl_update_profiling_basic_data(0.016f, 1.0f, 2.0f), corvelin::error::missing_profiling_manager);
    EXPECT_EQ(cvl_store_profiling_data(), corvelin::error::missing_profiling_manager);
}

TEST_F(profiling_functions_test, start_without_a_session_answers_71_and_starts_nothing) {
    profiler_holder::create()->set_send_period(100);
    EXPECT_EQ(cvl_start_profiling(), corvelin::error::no_session_id);
    EXPECT_EQ(cvl_update_profiling_basic_data(0.016f, 1.0f, 2.0f), corvelin::error::success);
    EXPECT_FALSE(server.wait_for_requests(1, 500ms));
}

TEST_F(profiling_functions_test, a_session_is_profiled_from_start_to_stop) {
    profiler_holder::create()->set_send_period(300);
    corvelin::session_id::set("session-9");
    ASSERT_EQ(cvl_start_profiling(), corvelin::error::success);
    EXPECT_EQ(cvl_update_profiling_basic_data(0.016f, 7.5f, 2.0f), corvelin::error::success);
    EXPECT_EQ(cvl_store_profiling_data(), corvelin::error::success);
    ASSERT_TRUE(server.wait_for_requests(1, 3s));
    EXPECT_EQ(cvl_stop_profiling(), corvelin::error::success);

    rapidjson::Document body;
    body.Parse(server.requests()[0].body.c_str());
    ASSERT_TRUE(body.IsObject());
    EXPECT_STREQ(body["session_id"].GetString(), "session-9");
    ASSERT_EQ(body["frames"].Size(), 1u);
    EXPECT_DOUBLE_EQ(body["frames"][0]["frametime"].GetDouble(), 16.0) << "seconds are uploaded as milliseconds";
    EXPECT_DOUBLE_EQ(body["frames"][0]["gpu"].GetDouble(), 7.5) << "the GPU time passes unchanged";

    // The first answer was never ticked, and the stop ended the run anyway.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
