/*
 * Tests the C functions that create a match and begin and end a match session, checking them
 * through a loopback HTTP server and a captured log. SetUp starts the base modules, points the
 * settings at the server and scripts its answers, and clears the two vectors that the callbacks
 * append to. Callback answers are read only after ticking (tick_for, tick_until, cvl_tick). The
 * tests cover null texts, requests kept until a session has a playtest outcome, the server switch
 * read when the manager is made, and match calls from several host threads at once.
 */
#include "corvelin/cvl_matches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "foundation/singleton.h"
#include "session/match_playtest_session_handler.h"
#include "session/match_session_manager.h"
#include "support/host_ticks.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"

namespace corvelin::test {
namespace {

using namespace std::chrono_literals;
using matches_holder = singleton<match_session::manager>;

// One callback answer. The C strings are copied into owned strings, so the record does not depend
// on the library's pointers after the callback returns.
struct host_outcome {
    bool ok;
    std::string error;
    std::string match_id;
};
// Filled by on_created and on_session_answer, and cleared in SetUp so each test starts empty.
std::vector<host_outcome> created;
std::vector<host_outcome> session_answers;

void on_created(bool ok, char const* error, char const* match_id) { created.push_back({ok, error, match_id}); }
// Session answers have no match id, so match_id stays empty.
void on_session_answer(bool ok, char const* error) { session_answers.push_back({ok, error, {}}); }

class matches_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cvl_initiate_base_modules(), 0);
        base_url::set(server.base_url());
        namespace_::set("studio");
        api_key::set("key-1");
        server.answer_with([](recorded_request const& request) {
            // The size check guards substr. A target such as ".../sessions/s-1/end" gets 204 with
            // no body. Create and begin get 201 with {"id":"m-1"}, which is where the "m-1" match
            // ids checked below come from.
            bool const is_end = request.target.size() > 4 && request.target.substr(request.target.size() - 4) == "/end";
            return is_end ? scripted_response{204, {}, {}} : scripted_response{201, {}, R"({"id":"m-1"})"};
        });
        created.clear();
        session_answers.clear();
    }
    void TearDown() override { cvl_shutdown_base_modules(); }

    // Sets both a session id and a playtest outcome, so match requests are not held back.
    void make_session_ready(char const* playtest) {
        session_id::set("s-1");
        playtest_id::set(std::string(playtest));
    }

    // Captures at info level so that the "manager created" line counted below is kept.
    log_capture logs{CVL_LOG_INFO};
    loopback_http_server server;
};

TEST_F(matches_test, null_texts_are_refused_before_a_manager_is_made) {
    struct null_case {
        std::function<cvl_error_code()> call;
        char const* line;
    };
    null_case const cases[] = {
        {[] { return cvl_create_match(nullptr, "t", on_created); }, "Unable to create match, nullptr argument given!"},
        {[] { return cvl_create_match("e", nullptr, on_created); }, "Unable to create match, nullptr argument given!"},
        {[] { return cvl_begin_match_session(nullptr, on_session_answer); },
         "Unable to start match session, nullptr argument given!"},
        {[] { return cvl_end_match_session(nullptr, on_session_answer); },
         "Unable to end match session, nullptr argument given!"},
    };
    make_session_ready("pt-1");
    // The log is cleared for each case, so each call must log exactly one error line of its own.
    for (auto const& c : cases) {
        logs.clear();
        EXPECT_EQ(c.call(), 41);
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_EQ(logs.lines()[0].first, CVL_LOG_ERROR);
        EXPECT_EQ(logs.lines()[0].second, c.line);
    }
    // The calls are refused before any manager is made, so the singleton stays empty.
    EXPECT_EQ(matches_holder::get(), nullptr);
    tick_for(200ms);
    // 200 ms of ticking gives any stray request time to arrive.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(matches_test, requests_wait_for_a_session_with_a_playtest_outcome) {
    is_server::set(true);
    // No session, then a session without any playtest outcome: kept, not sent.
    EXPECT_EQ(cvl_create_match("e", "t", on_created), 0);
    // There is a session id now but still no playtest id, so begin and end are kept as well.
    session_id::set("s-1");
    EXPECT_EQ(cvl_begin_match_session("m-1", on_session_answer), 0);
    EXPECT_EQ(cvl_end_match_session("m-1", on_session_answer), 0);
    tick_for(200ms);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(created.empty());
    auto const lines = logs.messages();
    // Exactly one creation line shows that the three calls shared one manager.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Corvelin Match Session manager created"), 1);

    // The playtest outcome sends all three.
    match_playtest_session_handler{}.on_playtest_session_updated("s-1", std::string("pt-1"));
    // The create answer plus one answer each for begin and end.
    ASSERT_TRUE(tick_until([] { return created.size() == 1 && session_answers.size() == 2; }));
    EXPECT_TRUE(created[0].ok);
    EXPECT_EQ(created[0].error, "");
    EXPECT_EQ(created[0].match_id, "m-1");
    // One create, one begin and one end.
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(matches_test, with_the_session_ready_a_request_goes_out_at_once) {
    is_server::set(true);
    make_session_ready("");  // an attachment that failed: the create names no playtest
    EXPECT_EQ(cvl_create_match("ext", "duel", on_created), 0);
    ASSERT_TRUE(tick_until([] { return created.size() == 1; }));
    EXPECT_EQ(created[0].match_id, "m-1");
    auto const body = server.requests().at(0).body;
    // rfind at position 0 matches only at the start, so this checks that the body begins with
    // these fields in this order.
    EXPECT_EQ(body.rfind(R"({"playtest_id":null,"external_match_id":"ext","external_match_type":"duel",)", 0), 0u)
        << body;
    EXPECT_NE(body.find(R"("session_id":"s-1","is_server":true})"), std::string::npos) << body;

    // A null callback is accepted; the test waits on the server's request count instead of on an
    // answer.
    EXPECT_EQ(cvl_end_match_session("m-1", nullptr), 0);
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    // The path is built from the namespace "studio", match "m-1" and session "s-1" set earlier.
    EXPECT_EQ(server.requests().at(1).target, "/profiling/public/namespaces/studio/matches/m-1/sessions/s-1/end");

    cvl_shutdown_base_modules();
    // With the base modules shut down, the call answers 11 and sends nothing.
    EXPECT_EQ(cvl_begin_match_session("m-1", on_session_answer), 11);
}

TEST_F(matches_test, the_server_switch_is_taken_when_the_manager_is_made) {
    make_session_ready("pt-1");
    // This first match call makes the manager while is_server is still false.
    EXPECT_EQ(cvl_begin_match_session("m-1", on_session_answer), 0);
    is_server::set(true);  // too late for the manager already made
    logs.clear();
    // The manager kept its own switch, so create is refused with 61 and one log line.
    EXPECT_EQ(cvl_create_match("e", "t", on_created), 61);
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"Skipping corvelin match session creation, not a server entity"});
    ASSERT_TRUE(tick_until([] { return session_answers.size() == 1; }));
    tick_for(200ms);
    EXPECT_TRUE(created.empty());
    ASSERT_EQ(server.request_count(), 1u);
    // The begin request carries the switch that was in force when the manager was made.
    EXPECT_NE(server.requests()[0].body.find(R"("is_server":false)"), std::string::npos);

    // The module shutdown releases it; the next match call makes a manager
    // anew, with the switch of that moment and nothing kept.
    cvl_shutdown_main_modules();
    EXPECT_EQ(matches_holder::get(), nullptr);
    EXPECT_EQ(cvl_create_match("e", "t", on_created), 0);
    ASSERT_TRUE(tick_until([] { return created.size() == 1; }));
    // The new manager keeps no start data from the begin made before the shutdown.
    EXPECT_FALSE(matches_holder::get()->get_stored_start_match_session_data().has_value());
}

// An engine may record matches from several of its threads; every request
// is kept or sent whole, and each sent one is answered once.
TEST_F(matches_test, match_calls_from_several_host_threads_at_once) {
    is_server::set(true);
    // Three threads, ten rounds each, three calls per round: 90 calls in all.
    constexpr int threads = 3;
    constexpr int rounds = 10;
    std::vector<std::thread> callers;
    for (int thread = 0; thread < threads; ++thread) {
        callers.emplace_back([thread] {
            for (int round = 0; round < rounds; ++round) {
                std::string const match = "m-" + std::to_string(thread) + "-" + std::to_string(round);
                // Halfway through thread 0's rounds the session becomes ready, so calls before it
                // find no ready session and later ones may find one.
                if (thread == 0 && round == rounds / 2) {
                    session_id::set("s-1");
                    playtest_id::set(std::string("pt-1"));
                }
                for (cvl_error_code const result :
                     {cvl_create_match(match.c_str(), "duel", on_created),
                      cvl_begin_match_session(match.c_str(), on_session_answer),
                      cvl_end_match_session(match.c_str(), on_session_answer)}) {
                    EXPECT_EQ(result, 0);
                }
            }
        });
    }
    // Meanwhile the host's thread runs the answers, and with them the
    // manager's bookkeeping, and replays what is kept.
    std::atomic<bool> calling{true};
    std::thread joiner([&] {
        for (auto& caller : callers) {
            caller.join();
        }
        calling = false;
    });
    // Ticks until every caller has joined. Every 20th frame repeats the playtest update, which
    // replays what was kept.
    for (int frame = 0; calling; ++frame) {
        cvl_tick();
        if (frame % 20 == 0) {
            match_playtest_session_handler{}.on_playtest_session_updated("s-1", std::string("pt-1"));
        }
        std::this_thread::sleep_for(1ms);
    }
    joiner.join();
    // Each sent request must have produced exactly one callback, counting create and session
    // answers together.
    auto const answered = [this] { return created.size() + session_answers.size() == server.request_count(); };
    ASSERT_TRUE(tick_until([&] { return server.request_count() > 0 && answered(); }));
    // Keeps ticking after the counts first match, so a late request without an answer fails the
    // recheck.
    tick_for(300ms);
    EXPECT_TRUE(tick_until(answered)) << created.size() << " + " << session_answers.size() << " answers for "
                                      << server.request_count() << " requests";
    // A create is still kept; its type and id prefix show it was stored whole from a single call.
    auto const kept = matches_holder::get()->get_stored_create_match_data();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->external_match_type, "duel");
    EXPECT_EQ(kept->external_match_id.rfind("m-", 0), 0u);
}

}  // namespace
}  // namespace corvelin::test
