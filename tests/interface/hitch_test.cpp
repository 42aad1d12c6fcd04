/*
 * Tests the hitch config fetch against a loopback HTTP server. SetUp starts the base modules and
 * points the settings at the server; fetch scripts one answer, calls cvl_fetch_hitch_config with a
 * callback that stores its arguments in the file-level reported, and ticks until that arrives. The
 * tests check the request's form, which settings a 200 answer applies, that other statuses keep
 * what was held, and the answers of the hitch functions this platform lacks.
 */
#include "corvelin/cvl_hitch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "support/host_ticks.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/request_checks.h"

namespace corvelin::test {
namespace {

using namespace std::chrono_literals;

struct hitch_report {
    int32_t status;
    bool success;
    std::string trace_id;
    bool enabled;
    uint32_t min_fps;
    uint32_t min_duration_ms;
};
// File-level because the callback is a plain function pointer with no user data; fetch resets it
// after each read, and SetUp resets it between tests.
std::optional<hitch_report> reported;

void record_hitch_config(cvl_callback_http_response const* response, bool enabled, uint32_t min_fps,
                         uint32_t min_duration_ms) {
    reported = hitch_report{response->http_status, response->success, response->trace_id, enabled, min_fps,
                            min_duration_ms};
}

class hitch_config_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cvl_initiate_base_modules(), 0);
        base_url::set(server.base_url());
        namespace_::set("stu dio");
        api_key::set("key-1");
        enable_sdk::set(false);  // one attempt, so every status is final
        reported.reset();
    }
    void TearDown() override { cvl_shutdown_base_modules(); }

    // Queues the answer first so it is ready when the request arrives; if the callback never
    // comes, value_or yields an empty report so the later expectations fail instead of throwing.
    hitch_report fetch(scripted_response answer) {
        server.answer_next(std::move(answer));
        EXPECT_EQ(cvl_fetch_hitch_config(record_hitch_config), 0);
        EXPECT_TRUE(tick_until([] { return reported.has_value(); }));
        auto const report = reported.value_or(hitch_report{});
        reported.reset();
        return report;
    }

    log_capture logs{CVL_LOG_INFO};
    loopback_http_server server;
};

TEST_F(hitch_config_test, needs_a_base_url_and_a_namespace) {
    struct missing_case {
        char const* base_url;
        char const* namespace_;
    };
    // Each case leaves exactly one of the two settings empty, so both checks are needed for the
    // refusal.
    for (auto const& c : {missing_case{"", "studio"}, missing_case{"http://127.0.0.1:9", ""}}) {
        base_url::set(c.base_url);
        namespace_::set(c.namespace_);
        logs.clear();
        EXPECT_EQ(cvl_fetch_hitch_config(record_hitch_config), 80);
        EXPECT_EQ(logs.messages(), std::vector<std::string>{
                                       "[HitchConfig] Cannot fetch hitch config \xE2\x80\x94 base_url or namespace is "
                                       "missing."});
    }
    // Ticks long enough for a stray request or callback to show up, proving the refusal sends
    // nothing.
    tick_for(200ms);
    EXPECT_FALSE(reported.has_value());
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(hitch_config_test, a_200_answer_is_applied_and_reported_with_its_trace) {
    hitch_cooldown_ms::set(7000);
    // Two trace headers differing only in case; the report carries "last", so the later one is the
    // one reported.
    auto const report = fetch(scripted_response{
        200,
        {{"X-Qv-Traceid", "first"}, {"x-qv-traceid", "last"}},
        R"({"enable_hitch_reporter":true,"hitch_min_fps":30,"hitch_min_duration_ms":250,)"
        R"("hitch_cooldown_ms":0,"hitch_startup_grace_ms":1500})"});

    auto const request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    // The space in the namespace "stu dio" arrives percent-encoded as "%20".
    EXPECT_EQ(request.target, "/config/public/namespaces/stu%20dio/configs");
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(own_header_names(request), (std::vector<std::string>{"Authorization", "Accept", "X-Qv-Traceid"}));
    EXPECT_EQ(request.header("Authorization"), "Bearer key-1");

    EXPECT_EQ(report.status, 200);
    EXPECT_TRUE(report.success);
    EXPECT_EQ(report.trace_id, "last");
    EXPECT_TRUE(report.enabled);
    EXPECT_EQ(report.min_fps, 30u);
    EXPECT_EQ(report.min_duration_ms, 250u);
    EXPECT_TRUE(enable_hitch_reporter::get());
    EXPECT_EQ(hitch_cooldown_ms::get(), 7000u) << "0 leaves the cooldown as it was";
    EXPECT_EQ(hitch_startup_grace_ms::get(), 1500u);
    EXPECT_TRUE(logs.contains("[HitchConfig] Config applied: enable_hitch_reporter=true, hitch_min_fps=30, "
                              "hitch_min_duration_ms=250, hitch_cooldown_ms=7000, hitch_startup_grace_ms=1500"));
}

TEST_F(hitch_config_test, an_empty_object_switches_off_and_a_failure_keeps_what_was_held) {
    enable_hitch_reporter::set(true);
    hitch_min_fps::set(45);
    // Keys missing from "{}" come back off or 0 in the report, and the held 45 fps is dropped too,
    // not kept.
    auto const emptied = fetch(scripted_response{200, {}, "{}"});
    EXPECT_TRUE(emptied.success);
    EXPECT_EQ(emptied.trace_id, "");
    EXPECT_FALSE(emptied.enabled);
    EXPECT_EQ(emptied.min_fps, 0u);
    EXPECT_EQ(emptied.min_duration_ms, 0u);
    EXPECT_EQ(hitch_cooldown_ms::get(), 5000u);
    EXPECT_EQ(hitch_startup_grace_ms::get(), 2000u);

    enable_hitch_reporter::set(true);
    hitch_min_fps::set(45);
    hitch_min_duration_ms::set(300);
    // 204 and 404 fail like 500: only a 200 is applied, so the body that would switch off and set
    // 1 fps changes nothing and the report still shows 45 and 300.
    for (int status : {500, 204, 404}) {
        SCOPED_TRACE(status);
        logs.clear();
        auto const failed = fetch(scripted_response{status, {}, R"({"enable_hitch_reporter":false,"hitch_min_fps":1})"});
        EXPECT_EQ(failed.status, status);
        EXPECT_FALSE(failed.success);
        EXPECT_TRUE(failed.enabled);
        EXPECT_EQ(failed.min_fps, 45u);
        EXPECT_EQ(failed.min_duration_ms, 300u);
        EXPECT_TRUE(logs.contains("[HitchConfig] Failed to fetch hitch config (http=" + std::to_string(status) +
                                  ", socket=0). Hitch detection remains disabled."));
    }
}

// A null callback still answers 0 and the answer is applied; after shutdown the call answers 0
// again but no second request reaches the server.
TEST_F(hitch_config_test, answers_0_without_a_pipeline_or_a_callback) {
    server.answer_by_default(scripted_response{200, {}, R"({"hitch_min_fps":12})"});
    EXPECT_EQ(cvl_fetch_hitch_config(nullptr), 0);
    ASSERT_TRUE(tick_until([] { return hitch_min_fps::get() == 12u; }));
    cvl_shutdown_base_modules();
    EXPECT_EQ(cvl_fetch_hitch_config(record_hitch_config), 0);
    EXPECT_EQ(server.request_count(), 1u);
}

// Runs without the fixture, so no modules are started; only clearing the upload callback with
// nullptr answers 0, and none of the calls logs.
TEST(hitch_functions, answer_that_the_platform_lacks_them) {
    log_capture logs;
    EXPECT_EQ(cvl_set_hitching_video_location("/tmp/hitches"), 74);
    EXPECT_EQ(cvl_set_hitching_video_location(nullptr), 74);
    EXPECT_EQ(cvl_set_is_hitching(true), 74);
    EXPECT_EQ(cvl_hitch_tick(0.016f), 74);
    EXPECT_EQ(cvl_flush_hitch_queue(), 74);
    EXPECT_EQ(cvl_set_hitch_machine_info("{}"), 74);
    EXPECT_EQ(cvl_set_upload_progress_callback(nullptr), 0);
    EXPECT_EQ(cvl_set_upload_progress_callback([](uint64_t, uint64_t) {}), 74);
    EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace corvelin::test
