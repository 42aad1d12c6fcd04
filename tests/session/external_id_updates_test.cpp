/*
 * Tests the two C calls that attach an external user or session identifier to the running session.
 * Both calls are driven through the updates table, which pairs each call with its JSON member and
 * the words of its success and failure log lines. The fixture starts the base modules against a
 * loopback server and sets every setting the request reads. Each call returns at once, and the
 * tests then see its outcome by ticking the host until the log line appears. The cases cover the
 * exact PUT request, answers other than 204, a null argument and calls made after shutdown.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "foundation/error.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"

namespace {

using namespace std::chrono_literals;
using corvelin::test::loopback_http_server;
using corvelin::test::scripted_response;

// One row per update call: send is the C entry point, json_member is the only member of the
// request body, and the two word strings are the middle parts of the log lines checked below.
struct external_id_update {
    char const* name;
    cvl_error_code (*send)(char const*);
    char const* json_member;
    char const* success_words;
    char const* failure_words;
};

external_id_update const updates[] = {
    {"user id", cvl_update_existing_session_with_external_user_id, "external_user_id",
     "info updated with external user id", "info with external user id"},
    {"session id", cvl_update_existing_session_with_external_session_id, "external_session_id",
     "info updated with external session id", "info with external session id"},
};

class external_id_updates_test : public ::testing::Test {
protected:
    // The settings contain a space and a slash ("gv 3", "session/9"), so the expected target shows
    // how each path segment is percent-encoded.
    void SetUp() override {
        ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
        corvelin::base_url::set(server.base_url());
        corvelin::namespace_::set("studio");
        corvelin::game_version_id::set("gv 3");
        corvelin::api_key::set("key-1");
        corvelin::session_id::set("session/9");
    }

    void TearDown() override { cvl_shutdown_base_modules(); }

    // Runs the host's ticks until the answer's log line has arrived.
    bool tick_until_logged(std::string const& fragment) {
        // The ten-second bound stops a lost answer from hanging the test. The 5 ms sleep spaces
        // out the ticks while the answer is still on its way.
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            cvl_tick();
            if (logs.contains(fragment)) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    corvelin::test::log_capture logs{CVL_LOG_INFO};
    loopback_http_server server;
};

TEST_F(external_id_updates_test, sends_the_exact_put_and_logs_the_session_known_at_answer_time) {
    server.answer_by_default(scripted_response{204, {}, {}});
    std::size_t sent = 0;
    for (auto const& update : updates) {
        SCOPED_TRACE(update.name);
        // This resets the session, because the previous iteration left it at session-10.
        corvelin::session_id::set("session/9");
        // The quote and the backslash show the JSON escaping: the raw text steam:"76"\x goes into
        // the body as steam:\"76\"\\x, and it appears unescaped in the log line.
        ASSERT_EQ(update.send("steam:\"76\"\\x"), corvelin::error::success);
        ++sent;
        // sent counts the requests so far, so the second iteration waits for its own request and
        // is not satisfied by the first one.
        ASSERT_TRUE(server.wait_for_requests(sent, 10s));
        // The session changes after the request has gone out but before the answer is ticked. The
        // log line must therefore name session-10, the session read when the answer is handled,
        // while the target keeps session/9 from send time.
        corvelin::session_id::set("session-10");
        EXPECT_TRUE(tick_until_logged(std::string("Session session-10 ") + update.success_words + " steam:\"76\"\\x"));

        auto const request = server.requests().back();
        EXPECT_EQ(request.method, "PUT");
        // "gv 3" becomes gv%203 and "session/9" becomes session%2F9, so a slash in a setting
        // cannot add a path segment.
        EXPECT_EQ(request.target, "/profiling/public/namespaces/studio/versions/gv%203/sessions/session%2F9");
        EXPECT_EQ(request.body, std::string(R"({")") + update.json_member + R"(":"steam:\"76\"\\x"})");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Authorization"), "Bearer key-1");
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_TRUE(request.header("X-Qv-Traceid").has_value());
        // Only the four headers the call sets are collected, in the order they were received. Any
        // other headers are ignored, but the order of these four is checked.
        std::vector<std::string> own_headers;
        for (auto const& [name, value] : request.headers) {
            if (name == "Content-Type" || name == "Authorization" || name == "Accept" || name == "X-Qv-Traceid") {
                own_headers.push_back(name);
            }
        }
        EXPECT_EQ(own_headers, (std::vector<std::string>{"Content-Type", "Authorization", "Accept", "X-Qv-Traceid"}));
    }
    EXPECT_EQ(server.request_count(), 2u) << "each update is sent once, independently";
}

TEST_F(external_id_updates_test, any_answer_but_204_logs_the_failure_line) {
    corvelin::enable_sdk::set(false);  // one attempt, so a 200 is not retried
    // 404 is an error status, and 200 is a success status that is still not 204. Both must give
    // the failure line.
    for (int status : {404, 200}) {
        for (auto const& update : updates) {
            SCOPED_TRACE(std::string(update.name) + ", status " + std::to_string(status));
            // The failure text is the same for both statuses, so clearing the logs makes each wait
            // see only the line of this send.
            logs.clear();
            server.answer_next(scripted_response{status, {}, {}});
            // An empty identifier is accepted and sent as an empty JSON string, as the body check
            // after the loops shows.
            ASSERT_EQ(update.send(""), corvelin::error::success);
            EXPECT_TRUE(tick_until_logged(std::string("Failed updating session session/9 ") + update.failure_words));
        }
    }
    for (auto const& request : server.requests()) {
        EXPECT_TRUE(request.body == R"({"external_user_id":""})" || request.body == R"({"external_session_id":""})")
            << request.body;
    }
}

TEST_F(external_id_updates_test, null_is_refused_and_nothing_goes_out_without_the_base_modules) {
    for (auto const& update : updates) {
        SCOPED_TRACE(update.name);
        // A null identifier is refused with null_argument before anything is sent.
        EXPECT_EQ(update.send(nullptr), corvelin::error::null_argument);
    }
    cvl_shutdown_base_modules();
    for (auto const& update : updates) {
        SCOPED_TRACE(update.name);
        // Once the base modules are shut down, each call fails with missing_pending_request_pool
        // instead of sending.
        EXPECT_EQ(update.send("player"), corvelin::error::missing_pending_request_pool);
    }
    // The 200 ms wait gives time for a request to arrive, had one been sent, before the zero count
    // is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
