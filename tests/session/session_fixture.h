/*
 * Gives session tests a fixture that brings the base modules up against a loopback HTTP server and
 * records what the host callbacks receive. SetUp clears the shared record, initiates the base
 * modules and points the base URL at the server, and TearDown shuts the modules down. Both
 * callbacks append to one function-local static record, so every test reads the same host_calls
 * and SetUp must reset it before any session starts. The session helpers start a session through
 * the C interface, tick until the callback count grows, and then hand back the newest record.
 */
#pragma once

// Session starts against a loopback backend, driven through the C interface
// the way a host drives them.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "foundation/error.h"
#include "support/host_ticks.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/request_checks.h"

namespace session_test {

using namespace std::chrono_literals;
using corvelin::test::loopback_http_server;
using corvelin::test::scripted_response;

// What the host's callbacks received.
struct host_record {
    // The defaults -1 and false are what start_session returns when no session callback arrived,
    // so a test can tell that case apart from a real answer.
    int32_t status = -1;
    bool success = false;
    std::string trace_id;
    std::string session_id;
    std::string profile_id;
};

struct host_calls {
    std::vector<host_record> sessions;
    std::vector<std::string> playtests;
};

// A function-local static lets on_session and on_playtest reach the record, since they are plain
// function pointers with no context argument. It lives for the whole test binary, which is why
// SetUp clears it.
inline host_calls& received() {
    static host_calls calls;
    return calls;
}

// Copies the response fields and both C strings into owned std::string members during the call, so
// the record keeps nothing that points into the caller's memory.
inline void on_session(cvl_callback_http_response const* response, char const* session_id, char const* profile_id) {
    received().sessions.push_back(
        {response->http_status, response->success, response->trace_id, session_id, profile_id});
}

inline void on_playtest(char const* playtest_id) { received().playtests.emplace_back(playtest_id); }

// Splices the ids in without escaping, so they must hold no quotes or backslashes. For example,
// ("S1", "p") gives {"configurations":{},"session_id":"S1","user_id":"p"}.
inline std::string session_created_body(std::string const& session_id, std::string const& user_id,
                                        std::string const& configurations = "{}") {
    return R"({"configurations":)" + configurations + R"(,"session_id":")" + session_id + R"(","user_id":")" +
           user_id + R"("})";
}

class session_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears callbacks left by an earlier test, so the counts below see only this test's
        // answers.
        received() = {};
        // An ASSERT in SetUp returns early from SetUp, and the base URL below is then never set.
        ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
        corvelin::base_url::set(server.base_url());
    }

    void TearDown() override { cvl_shutdown_base_modules(); }

    // The game's identity that every session request carries.
    static void set_game_identity() {
        corvelin::namespace_::set("ns");
        corvelin::game_version_id::set("gv");
        corvelin::api_key::set("key");
    }

    // Ticks as a host does until the condition holds or 10 s have passed.
    static bool tick_until(std::function<bool()> const& done) { return corvelin::test::tick_until(done); }

    // count is the total number of records expected, not an increment, so callers pass the size
    // they expect after the new answer.
    bool tick_until_session_answer(std::size_t count = 1) {
        return tick_until([count] { return received().sessions.size() >= count; });
    }

    bool tick_until_logged(std::string const& fragment) {
        return tick_until([&] { return logs.contains(fragment); });
    }

    // Starts a session that the backend answers with `answer`; waits for the
    // host's session callback.
    host_record start_session_answered(scripted_response answer) {
        server.answer_next(std::move(answer));
        return start_session();
    }

    // The same with the server's own script.
    host_record start_session() {
        // Remembers the size before the call, so the wait is for one more callback and not
        // satisfied by an earlier one.
        auto const before = received().sessions.size();
        EXPECT_EQ(cvl_start_new_session(on_session, on_playtest), corvelin::error::success);
        EXPECT_TRUE(tick_until_session_answer(before + 1));
        // If the wait succeeded, the newest record is the answer to this start. If nothing ever
        // arrived, the result is a default record with status -1.
        return received().sessions.empty() ? host_record{} : received().sessions.back();
    }

    // Copies the matching requests out of the server's log, keeping their arrival order.
    std::vector<corvelin::test::recorded_request> requests_to(std::string const& method) const {
        std::vector<corvelin::test::recorded_request> matching;
        for (auto const& request : server.requests()) {
            if (request.method == method) {
                matching.push_back(request);
            }
        }
        return matching;
    }

    // Member initialisers run when the fixture is constructed, before SetUp, so debug-level
    // capture is already active when the modules start.
    corvelin::test::log_capture logs{CVL_LOG_DEBUG};
    loopback_http_server server;
};

using corvelin::test::own_header_names;

}  // namespace session_test
