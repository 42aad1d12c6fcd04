/*
 * Checks what each host request function returns when nothing can be sent, in two states: base
 * modules started but the curl module shut down, then base modules shut down. A table pairs each
 * call with its expected answer in both states. The fixture points the settings at a loopback
 * server that answers 201 by default, so the final zero request count shows that neither phase
 * sent anything.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "http_comm/curl_http_worker.h"
#include "support/loopback_http_server.h"

// What the request functions answer when nothing can be sent, as their
// header comments tell the host: the base modules not running at all, or
// running without a transport, which is what a failed libcurl initialisation
// leaves (the pending-request pool without the back end).
namespace {

using corvelin::test::loopback_http_server;
using corvelin::test::scripted_response;

// One table row: the name labels a failed expectation, the call wraps the function so every row
// returns an int, and the two numbers are the answers expected without a transport and with the
// base modules not running.
struct request_call {
    char const* name;
    std::function<int()> call;
    int without_transport;
    int not_running;
};

void on_session(cvl_callback_http_response const*, char const*, char const*) {}
void on_match_created(bool, char const*, char const*) {}
void on_match_session(bool, char const*) {}

// Turns the bool from cvl_set_thirdparty_account into an int so it fits the table: true (refused)
// becomes 1.
int answer_as_number(bool refused) { return refused ? 1 : 0; }

// Built once, on the first call; both loops of the test run the same rows in the same order.
std::vector<request_call> const& request_calls() {
    static std::vector<request_call> const calls = {
        {"cvl_start_new_session", [] { return cvl_start_new_session(on_session, nullptr); },
         CVL_MISSING_HTTP_WORKER_THREAD, CVL_MISSING_PENDING_REQUEST_POOL},
        {"cvl_start_new_session_on_editor", [] { return cvl_start_new_session_on_editor(nullptr, nullptr); },
         CVL_MISSING_HTTP_WORKER_THREAD, CVL_MISSING_PENDING_REQUEST_POOL},
        {"cvl_update_existing_session_with_external_user_id",
         [] { return cvl_update_existing_session_with_external_user_id("player-1"); }, CVL_MISSING_HTTP_WORKER_THREAD,
         CVL_MISSING_PENDING_REQUEST_POOL},
        {"cvl_update_existing_session_with_external_session_id",
         [] { return cvl_update_existing_session_with_external_session_id("play-1"); },
         CVL_MISSING_HTTP_WORKER_THREAD, CVL_MISSING_PENDING_REQUEST_POOL},
        {"cvl_create_match", [] { return cvl_create_match("ext-1", "duel", on_match_created); },
         CVL_MISSING_HTTP_WORKER_THREAD, CVL_MISSING_PENDING_REQUEST_POOL},
        {"cvl_begin_match_session", [] { return cvl_begin_match_session("m-1", on_match_session); },
         CVL_MISSING_HTTP_WORKER_THREAD, CVL_MISSING_PENDING_REQUEST_POOL},
        {"cvl_end_match_session", [] { return cvl_end_match_session("m-1", on_match_session); },
         CVL_MISSING_HTTP_WORKER_THREAD, CVL_MISSING_PENDING_REQUEST_POOL},
        // True: the request could not be sent.
        {"cvl_set_thirdparty_account",
         [] { return answer_as_number(cvl_set_thirdparty_account("steam", "u-1", "name", "mail")); }, 1, 1},
        // The outcome reaches the host only through the callback.
        {"cvl_fetch_hitch_config", [] { return cvl_fetch_hitch_config(nullptr); }, CVL_SUCCESS, CVL_SUCCESS},
        {"cvl_tick", [] { return cvl_tick(); }, CVL_MISSING_CALLBACK_QUEUE, CVL_MISSING_CALLBACK_QUEUE},
        {"cvl_clear_pending_tasks", [] { return cvl_clear_pending_tasks(); }, CVL_MISSING_CALLBACK_QUEUE,
         CVL_MISSING_PENDING_REQUEST_POOL},
        {"cvl_set_http_proxy", [] { return cvl_set_http_proxy("http://127.0.0.1:1"); }, CVL_SUCCESS, CVL_SUCCESS},
    };
    return calls;
}

class request_answers_test : public ::testing::Test {
protected:
    // The default answer is 201, so any request that did go out would reach this server and raise
    // the count checked at the end of the test.
    void SetUp() override {
        server.answer_by_default(scripted_response{201, {}, {}});
        corvelin::base_url::set(server.base_url());
        corvelin::namespace_::set("studio");
        corvelin::api_key::set("key-1");
        corvelin::game_version_id::set("gv-3");
        // A session with its playtest outcome known: match requests go out at once.
        corvelin::session_id::set("session-9");
        corvelin::playtest_id::set("playtest-2");
        corvelin::is_server::set(true);
    }

    // Shuts down both levels even if an ASSERT ended the test early, so the next test starts with
    // nothing running.
    void TearDown() override {
        cvl_shutdown_main_modules();
        cvl_shutdown_base_modules();
    }

    loopback_http_server server;
};

TEST_F(request_answers_test, a_request_that_cannot_be_sent_says_why) {
    ASSERT_EQ(cvl_initiate_base_modules(), CVL_SUCCESS);
    // Only the curl back end is stopped, leaving the pending-request pool in place: this is the
    // "without a transport" state.
    corvelin::http_comm_impl::curl::shutdown_module();
    for (auto const& c : request_calls()) {
        EXPECT_EQ(c.call(), c.without_transport) << c.name << " without a transport";
    }

    // Second phase: with the base modules gone, the same calls must give their not_running
    // answers.
    ASSERT_EQ(cvl_shutdown_base_modules(), CVL_SUCCESS);
    for (auto const& c : request_calls()) {
        EXPECT_EQ(c.call(), c.not_running) << c.name << " with the base modules not running";
    }
    // Neither phase may have reached the server.
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
