/*
 * Tests the playtest participant creator, which is built from a base URL, namespace, API key and
 * user identifier. For each reported playtest session it POSTs the user as a participant of the
 * channel named by the playtest, and its outcome shows only as a log line. The tests tick the host
 * until that line appears, then check the request and the line.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "support/request_checks.h"
#include "session/playtest_participant_creator.h"
#include "support/host_ticks.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"

namespace corvelin::test {
namespace {

using namespace std::chrono_literals;

class playtest_participant_creator_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cvl_initiate_base_modules(), 0);
        enable_sdk::set(false);  // one attempt, so every status is final
    }
    void TearDown() override { cvl_shutdown_base_modules(); }

    log_capture logs{CVL_LOG_INFO};
    loopback_http_server server;
    // Members are built in declaration order, so server exists and its base_url is ready when the
    // creator is constructed.
    playtest_participant_creator const creator{server.base_url(), "studio", "key-1", "user \"U\""};
};

TEST_F(playtest_participant_creator_test, posts_the_participant_into_the_playtest_channel) {
    server.answer_next(scripted_response{201, {}, R"({"channel_id":"p"})"});
    // The playtest "pt 1/x" is percent-encoded in the path but stays raw in the body. The user's
    // quotes are escaped in the body and stay raw in the log line.
    creator.on_playtest_session_updated("s-1", "pt 1/x");
    ASSERT_TRUE(tick_until([&] { return logs.contains("has been marked"); }));
    auto const request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/channel/public/namespaces/studio/channels/pt%201%2Fx/participants");
    EXPECT_EQ(request.body, R"({"channel_id":"pt 1/x","session_id":"s-1","user_id":"user \"U\""})");
    EXPECT_EQ(own_header_names(request), json_request_headers);
    EXPECT_EQ(request.header("Authorization"), "Bearer key-1");
    EXPECT_EQ(logs.messages().back(), "User user \"U\" has been marked as participant for playtest pt 1/x in session s-1");
}

TEST_F(playtest_participant_creator_test, anything_but_a_clean_201_logs_the_failure_line) {
    scripted_response cut_short{201, {}, "{}"};
    cut_short.fault = peer_fault::huge_content_length;  // status 201, transport error
    // Only a 201 received without a transport error counts as success. 200, 204, and a 201 whose
    // transfer fails all count as failures.
    for (auto const& answer : {scripted_response{200, {}, {}}, scripted_response{204, {}, {}}, cut_short}) {
        SCOPED_TRACE(answer.status);
        logs.clear();
        server.answer_next(answer);
        creator.on_playtest_session_updated("s-1", "pt-1");
        // Both the success and the failure line contain "as participant", so the wait ends
        // whichever line is written, and the failure line is checked afterwards.
        ASSERT_TRUE(tick_until([&] { return logs.contains("as participant"); }));
        EXPECT_TRUE(logs.contains("Failed to mark user user \"U\" as participant for playtest pt-1 in session s-1."));
    }
}

}  // namespace
}  // namespace corvelin::test
