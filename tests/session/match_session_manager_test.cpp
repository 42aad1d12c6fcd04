/*
 * Tests the match session manager directly: the create, begin and end requests it builds, how each
 * answer becomes the ok flag, error text and match identifier passed to the stored callback, when
 * a match session counts as in progress, and what the manager refuses. Each request is made by
 * storing its data with a callback, reading it back through a get_stored accessor and passing that
 * to the send call. The send call returns at once, and the outcome arrives in a later host tick,
 * so the tests tick until the recorded outcome is set. match_backend_fixture allows one attempt
 * per request, so each scripted status is final.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "match_test_support.h"
#include "support/closed_port.h"
#include "support/host_ticks.h"

namespace corvelin::test {
namespace {

using namespace std::chrono_literals;
using match_session::manager;

class match_session_manager_test : public ::testing::Test, public match_backend_fixture {
protected:
    // The returned callback writes into the caller's optional by reference, so that optional must
    // outlive the answer. The tests ensure this by ticking until it is set.
    manager::create_callback record_create(std::optional<match_outcome>& into) {
        return [&into](bool ok, std::string const& error, std::string const& match_id) {
            into = match_outcome{ok, error, match_id};
        };
    }
    // Session callbacks carry no match identifier, so that field stays empty.
    manager::session_callback record_session(std::optional<match_outcome>& into) {
        return [&into](bool ok, std::string const& error) { into = match_outcome{ok, error, {}}; };
    }
};

TEST_F(match_session_manager_test, each_request_has_its_line_headers_and_member_order) {
    // The end request is answered 204 and the others 201, the status each one accepts as success
    // in the outcome test below.
    server.answer_with([](recorded_request const& request) {
        return scripted_response{request.target.size() > 4 && request.target.substr(request.target.size() - 4) == "/end"
                                     ? 204
                                     : 201,
                                 {}, {}};
    });
    auto const matches = make_manager(true);
    // Quotes, a space, a slash and a two-byte UTF-8 character test JSON escaping and
    // percent-encoding. The begin target encodes the character byte by byte, while the body keeps
    // it raw.
    matches->store_create_match_data("ext \"1\"", "ranked", {});
    matches->store_start_match_session_data("m 1/\xC3\xA9", {});
    // An empty match identifier is still accepted and sent.
    matches->store_end_match_session_data("", {});
    session_id::set("s 1");

    // The create takes the session passed here (s-0), while begin and end read the setting ("s
    // 1").
    ASSERT_EQ(matches->create_match("s-0", std::string("pt/1"), matches->get_stored_create_match_data()),
              error::success);
    ASSERT_EQ(matches->begin_match_session(matches->get_stored_start_match_session_data()), error::success);
    ASSERT_EQ(matches->end_match_session(matches->get_stored_end_match_session_data()), error::success);
    ASSERT_TRUE(server.wait_for_requests(3, 10s));

    struct expected_request {
        std::string target;
        std::string body;
    };
    expected_request const expected[] = {
        {"/profiling/public/namespaces/studio/matches",
         R"({"playtest_id":"pt/1","external_match_id":"ext \"1\"","external_match_type":"ranked",)"
         R"("time_start":"<time>","session_id":"s-0","is_server":true})"},
        {"/profiling/public/namespaces/studio/matches/m%201%2F%C3%A9/sessions",
         "{\"match_id\":\"m 1/\xC3\xA9\",\"time_start\":\"<time>\",\"session_id\":\"s 1\",\"is_server\":true}"},
        // An empty match leaves its path segment empty.
        {"/profiling/public/namespaces/studio/matches//sessions/s%201/end",
         R"({"time_end":"<time>","session_id":"s 1","match_id":"","is_server":true})"},
    };
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (auto const& want : expected) {
        SCOPED_TRACE(want.target);
        // The three go out together and may arrive in any order.
        auto const request = std::find_if(requests.begin(), requests.end(),
                                          [&](auto const& r) { return r.target == want.target; });
        ASSERT_NE(request, requests.end());
        EXPECT_EQ(request->method, "POST");
        EXPECT_EQ(mask_times(request->body), want.body);
        EXPECT_EQ(own_header_names(*request), json_request_headers);
        EXPECT_EQ(request->header("Authorization"), "Bearer key-1");
        EXPECT_EQ(request->header("Content-Type"), "application/json");
        EXPECT_EQ(request->header("Accept"), "application/json");
    }
}

TEST_F(match_session_manager_test, answers_become_ok_error_text_and_match_identifier) {
    enum kind { create, begin, end };
    struct outcome_case {
        kind request;
        scripted_response answer;
        bool ok;
        std::string error;
        std::string callback_match_id;  // create only
        std::string manager_match_id;   // after the answer
    };
    // Sent to a port that refuses the connection, so no status comes back.
    scripted_response no_answer;
    // Status 0 marks a case whose request goes to the closed port instead of the server.
    no_answer.status = 0;
    closed_port const nobody_listens;
    // Run in order: each case starts from the manager's match as the one
    // before left it.
    outcome_case const cases[] = {
        {create, {201, {}, R"({"id":"m-1"})"}, true, "", "m-1", "m-1"},
        {create, {201, {}, ""}, true, "", "", ""},
        {create, {201, {}, R"({"id":"m-2"})"}, true, "", "m-2", "m-2"},
        {create, {201, {}, R"({"id":7})"}, true, "", "", ""},
        {create, {200, {}, "busy"}, false, "Unknown Error\nbusy", "", ""},
        {create, {500, {}, "oops"}, false, "Internal Server Error\noops", "", ""},
        {create, {400, {}, R"({"id":"m-3"})"}, false, "Bad Request\n{\"id\":\"m-3\"}", "m-3", "m-3"},
        {begin, {404, {}, "<html>gone</html>"}, false, "Resource Not Found\n<html>gone</html>", "", ""},
        {begin, {201, {}, R"({"match_id":"m-4","is_server":"yes"})"}, true, "", "", "m-4"},
        {begin, {204, {}, ""}, false, "Unknown Error\n", "", ""},
        {end, {204, {}, ""}, true, "", "", ""},
        {end, {201, {}, "x"}, false, "Unknown Error\nx", "", ""},
        {end, {200, {}, ""}, false, "Unknown Error\n", "", ""},
        {create, no_answer, false, "Unknown Error\n", "", ""},
        {begin, no_answer, false, "Unknown Error\n", "", ""},
    };
    // The manager persists across cases, so the match identifier carries from one to the next.
    // Each create or begin answer sets it from the body's id or match_id string, and leaves it
    // empty when there is none. That is why m-3, taken from the failed 400 create, becomes empty
    // after the 404 begin. An id of 7 is not a string and gives an empty identifier even on
    // success. The error text is the status phrase, or Unknown Error for a status the request does
    // not accept, then a newline and the body.
    auto const matches = make_manager(true);
    for (auto const& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.answer.status) + " body " + c.answer.body);
        std::optional<match_outcome> outcome;
        bool const refused = c.answer.status == 0;
        // A refused connection never reaches the loopback server, so it does not count as a
        // request.
        base_url::set(refused ? nobody_listens.url() : server.base_url());
        if (!refused) {
            // The answer is scripted only when the server will receive the request. Otherwise a
            // later case would consume it.
            server.answer_next(c.answer);
        }
        std::size_t const sent_before = server.request_count();
        error::code result = error::success;
        if (c.request == create) {
            matches->store_create_match_data("e", "t", record_create(outcome));
            result = matches->create_match("s-1", std::nullopt, matches->get_stored_create_match_data());
        } else if (c.request == begin) {
            matches->store_start_match_session_data("m", record_session(outcome));
            result = matches->begin_match_session(matches->get_stored_start_match_session_data());
        } else {
            matches->store_end_match_session_data("m", record_session(outcome));
            result = matches->end_match_session(matches->get_stored_end_match_session_data());
        }
        // The send succeeds even when the answer fails, because the outcome arrives only through
        // the callback.
        ASSERT_EQ(result, error::success);
        ASSERT_TRUE(tick_until([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome->ok, c.ok);
        EXPECT_EQ(outcome->error, c.error);
        EXPECT_EQ(outcome->match_id, c.callback_match_id);
        // End answers are not checked for the manager's match identifier.
        if (c.request != end) {
            EXPECT_EQ(matches->get_match_id(), c.manager_match_id);
        }
        // No retry: one attempt while the SDK switch is off.
        EXPECT_EQ(server.request_count(), sent_before + (refused ? 0 : 1));
    }
}

TEST_F(match_session_manager_test, a_match_session_is_in_progress_from_an_accepted_begin_to_an_accepted_end) {
    enum kind { begin, end };
    struct progress_case {
        kind request;
        int status;
        bool in_progress;  // after the answer
    };
    // Trace: a 404 begin leaves the session not in progress, and a 201 begin starts it. A 500 end
    // and a 204 begin both leave it in progress. A 204 end stops it, and a final 201 begin starts
    // it again.
    progress_case const cases[] = {
        {begin, 404, false}, {begin, 201, true}, {end, 500, true},
        {begin, 204, true},  {end, 204, false},  {begin, 201, true},
    };
    auto const matches = make_manager(true);
    EXPECT_FALSE(matches->is_match_session_in_progress());
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.request) + " answered " + std::to_string(c.status));
        std::optional<match_outcome> outcome;
        server.answer_next({c.status, {}, {}});
        if (c.request == begin) {
            matches->store_start_match_session_data("m", record_session(outcome));
            ASSERT_EQ(matches->begin_match_session(matches->get_stored_start_match_session_data()), error::success);
        } else {
            matches->store_end_match_session_data("m", record_session(outcome));
            ASSERT_EQ(matches->end_match_session(matches->get_stored_end_match_session_data()), error::success);
        }
        ASSERT_TRUE(tick_until([&] { return outcome.has_value(); }));
        EXPECT_EQ(matches->is_match_session_in_progress(), c.in_progress);
    }
    // A reset clears the in-progress state without sending an end.
    matches->reset();
    EXPECT_FALSE(matches->is_match_session_in_progress());
}

TEST_F(match_session_manager_test, the_answer_body_in_an_error_text_is_a_bounded_c_text) {
    // The body is 4095 one-byte characters, then a two-byte character, then more text. A 4096-byte
    // limit would cut that character in half, so the text stops at the 4095 bytes before it.
    std::string const long_body = std::string(4095, 'a') + "\xC3\xA9" + std::string(1000, 'b');
    struct body_case {
        std::string body;
        std::string expected_tail;
    };
    body_case const cases[] = {
        // 4 KiB of the body at most, and never half a character.
        {long_body, std::string(4095, 'a')},
        // A NUL would end the host's text early anyway; nothing after it is kept.
        {std::string("ab\0cd", 5), "ab"},
    };
    auto const matches = make_manager(true);
    for (auto const& c : cases) {
        std::optional<match_outcome> outcome;
        server.answer_next(scripted_response{500, {}, c.body});
        matches->store_end_match_session_data("m", record_session(outcome));
        ASSERT_EQ(matches->end_match_session(matches->get_stored_end_match_session_data()), error::success);
        ASSERT_TRUE(tick_until([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome->error, "Internal Server Error\n" + c.expected_tail);
    }
}

TEST_F(match_session_manager_test, missing_records_and_a_client_that_is_no_server) {
    server.answer_by_default(scripted_response{201, {}, {}});
    // This manager is made directly rather than as the singleton.
    auto const server_manager = std::make_shared<manager>(true);
    // Absent data is refused with a missing code for each request, and nothing is sent.
    EXPECT_EQ(server_manager->create_match("s-1", std::nullopt, std::nullopt), error::missing_create_match_data);
    EXPECT_EQ(server_manager->begin_match_session(std::nullopt), error::missing_begin_match_session_data);
    EXPECT_EQ(server_manager->end_match_session(std::nullopt), error::missing_end_match_session_data);

    bool create_called = false;
    auto const client = std::make_shared<manager>(false);
    client->store_create_match_data("e", "t", [&](bool, std::string const&, std::string const&) {
        create_called = true;
    });
    // A client does not keep create data, so the stored request and its callback are dropped and
    // the callback is never called.
    EXPECT_FALSE(client->get_stored_create_match_data().has_value());
    manager::create_match_data const offered{"e", "t", {}};
    // Data passed directly is still refused on a client, with not_a_server.
    EXPECT_EQ(client->create_match("s-1", std::string("p"), offered), error::not_a_server);

    // Begin and end still go out, saying that this game is not a server.
    client->store_start_match_session_data("m", {});
    ASSERT_EQ(client->begin_match_session(client->get_stored_start_match_session_data()), error::success);
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    // Ticking for 200 ms gives a second request time to arrive, had one been sent.
    tick_for(200ms);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_NE(server.requests()[0].body.find(R"("is_server":false)"), std::string::npos);
    EXPECT_FALSE(create_called);

    cvl_shutdown_base_modules();
    // After shutdown, begin is refused with missing_pending_request_pool instead of being sent.
    EXPECT_EQ(client->begin_match_session(client->get_stored_start_match_session_data()),
              error::missing_pending_request_pool);
}

TEST_F(match_session_manager_test, a_replaced_request_is_never_sent_nor_answered) {
    server.answer_by_default(scripted_response{201, {}, R"({"id":"m-5"})"});
    auto const matches = make_manager(true);
    std::optional<match_outcome> first;
    std::optional<match_outcome> second;
    matches->store_create_match_data("first", "t", record_create(first));
    // Storing again replaces the first request and its callback, so only "second" is sent and
    // answered.
    matches->store_create_match_data("second", "t", record_create(second));
    ASSERT_EQ(matches->create_match("s-1", std::nullopt, matches->get_stored_create_match_data()), error::success);
    ASSERT_TRUE(tick_until([&] { return second.has_value(); }));
    // The extra ticks give the first callback time to run, had it been kept.
    tick_for(200ms);
    EXPECT_FALSE(first.has_value());
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_NE(server.requests()[0].body.find(R"("external_match_id":"second")"), std::string::npos);

    // Sending keeps the request: a reset forgets it and the match.
    EXPECT_TRUE(matches->get_stored_create_match_data().has_value());
    matches->reset();
    EXPECT_FALSE(matches->get_stored_create_match_data().has_value());
    // The answer had set the match to m-5, and the reset clears it.
    EXPECT_EQ(matches->get_match_id(), "");
}

TEST_F(match_session_manager_test, an_answer_in_flight_keeps_its_manager_after_the_holder_lets_go) {
    server.answer_by_default(scripted_response{201, {}, R"({"id":"m-6"})"});
    std::optional<match_outcome> outcome;
    std::weak_ptr<manager> sent_by;
    {
        auto const matches = make_manager(true);
        sent_by = matches;
        matches->store_create_match_data("e", "t", record_create(outcome));
        // outcome lives outside the block, so the callback's reference stays valid after the
        // manager pointer goes out of scope.
        ASSERT_EQ(matches->create_match("s-1", std::nullopt, matches->get_stored_create_match_data()),
                  error::success);
    }
    // With the local pointer gone and the singleton destroyed, sent_by not expiring shows that the
    // pending answer still owns the manager.
    singleton<manager>::destroy();
    EXPECT_FALSE(sent_by.expired());
    ASSERT_TRUE(tick_until([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->match_id, "m-6");
}

}  // namespace
}  // namespace corvelin::test
