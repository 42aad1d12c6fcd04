/*
 * Tests the handler that replays the match requests kept by the match session manager singleton
 * when a playtest session is reported. The fixture combines gtest with match_backend_fixture, so
 * the base modules run against a loopback server that answers 201 by default. received_kinds sorts
 * each received request into create, begin or end by how its target ends. The cases cover a
 * missing manager, two reports in a row, and the skip log lines for a client and for a server
 * without create data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "match_test_support.h"
#include "session/match_playtest_session_handler.h"
#include "support/host_ticks.h"
#include "support/log_capture.h"

namespace corvelin::test {
namespace {

using namespace std::chrono_literals;
using match_session::manager;

// Base classes are built in the order they are listed, so match_backend_fixture has started the
// modules and set the settings before SetUp runs.
class match_playtest_session_handler_test : public ::testing::Test, public match_backend_fixture {
protected:
    void SetUp() override { server.answer_by_default(scripted_response{201, {}, {}}); }

    // The kinds of request the backend received, in arrival order.
    std::vector<std::string> received_kinds() const {
        std::vector<std::string> kinds;
        for (auto const& request : server.requests()) {
            auto const& target = request.target;
            // "/end" is checked first and "/sessions" second, because an end target also contains
            // /sessions. Any other target, such as the /matches create target, counts as create.
            kinds.push_back(target.size() >= 4 && target.compare(target.size() - 4, 4, "/end") == 0 ? "end"
                            : target.size() >= 9 && target.compare(target.size() - 9, 9, "/sessions") == 0
                                ? "begin"
                                : "create");
        }
        return kinds;
    }

    log_capture logs{CVL_LOG_INFO};
    // The handler is const, which shows that on_playtest_session_updated can be called on a const
    // object.
    match_playtest_session_handler const handler{};
};

// No manager singleton has been created here, so the report is dropped with no request and no log
// line.
TEST_F(match_playtest_session_handler_test, without_a_manager_nothing_is_sent_or_logged) {
    handler.on_playtest_session_updated("s-2", std::string("pt-2"));
    // Ticking for 200 ms gives time for a request or log line to appear, had one been made.
    tick_for(200ms);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(logs.messages().empty());
}

TEST_F(match_playtest_session_handler_test, replays_every_kept_request_once_per_outcome) {
    auto const matches = make_manager(true);
    int answers = 0;
    matches->store_create_match_data("ext", "ranked", [&](bool, std::string const&, std::string const&) { ++answers; });
    matches->store_start_match_session_data("m-1", [&](bool, std::string const&) { ++answers; });
    matches->store_end_match_session_data("m-1", [&](bool, std::string const&) { ++answers; });
    // The setting differs from the reported sessions, which shows that the create takes the
    // reported session while begin and end take the setting.
    session_id::set("s-setting");

    handler.on_playtest_session_updated("s-2", std::string("pt-2"));
    // A single report sends all three kept requests.
    ASSERT_TRUE(server.wait_for_requests(3, 10s));
    // A failed playtest attachment: the create names no playtest.
    handler.on_playtest_session_updated("s-3", std::nullopt);
    // Six callbacks, three per report, show that the kept requests stay stored after sending and
    // are replayed again.
    ASSERT_TRUE(tick_until([&] { return answers == 6; }));

    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    std::vector<std::string> create_bodies;
    for (auto const& request : requests) {
        if (request.target == "/profiling/public/namespaces/studio/matches") {
            // Times differ on every run, so they are masked before the bodies are compared.
            create_bodies.push_back(mask_times(request.body));
        } else {
            // Begin and end name the session of the settings.
            EXPECT_NE(request.body.find(R"("session_id":"s-setting")"), std::string::npos) << request.body;
        }
    }
    // The first report's create arrived before the second report was made, so arrival order
    // matches report order. A missing playtest becomes JSON null.
    EXPECT_EQ(create_bodies,
              (std::vector<std::string>{
                  R"({"playtest_id":"pt-2","external_match_id":"ext","external_match_type":"ranked",)"
                  R"("time_start":"<time>","session_id":"s-2","is_server":true})",
                  R"({"playtest_id":null,"external_match_id":"ext","external_match_type":"ranked",)"
                  R"("time_start":"<time>","session_id":"s-3","is_server":true})"}));
    auto const kinds = received_kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "begin"), 2);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "end"), 2);
    EXPECT_TRUE(matches->get_stored_create_match_data().has_value()) << "kept for the next session";
}

TEST_F(match_playtest_session_handler_test, skipped_requests_are_logged_and_the_rest_still_go_out) {
    struct skip_case {
        char const* name;
        bool is_server;
        bool keep_begin;
        char const* skipped_line;
        std::vector<std::string> sent;
    };
    skip_case const cases[] = {
        {"client with begin and end", false, true, "Skipping corvelin match session creation, not a server entity",
         {"begin", "end"}},
        {"server with only an end", true, false,
         "Skipping corvelin match session creation, required data is missing.", {"end"}},
    };
    std::size_t sent_before = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroying the singleton gives each case a fresh manager holding only its own kept
        // requests.
        singleton<manager>::destroy();
        logs.clear();
        auto const matches = make_manager(c.is_server);
        if (c.keep_begin) {
            // A request may be kept with an empty callback.
            matches->store_start_match_session_data("m-1", {});
        }
        matches->store_end_match_session_data("m-1", {});

        handler.on_playtest_session_updated("s-2", std::string("pt-2"));
        // sent_before carries the count from earlier cases, so the wait includes those requests.
        ASSERT_TRUE(server.wait_for_requests(sent_before + c.sent.size(), 10s));
        tick_for(200ms);
        auto kinds = received_kinds();
        // Requests from earlier cases are dropped. The sort makes the check independent of arrival
        // order, since "begin" sorts before "end".
        kinds.erase(kinds.begin(), kinds.begin() + static_cast<long>(sent_before));
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(kinds, c.sent);
        sent_before = server.request_count();
        // Exactly one line is logged, the skip line, so a skipped create logs nothing else.
        EXPECT_EQ(logs.messages(), std::vector<std::string>{c.skipped_line});
    }
    // The first request belongs to the client case, and it shows that begin and end still go out
    // saying the game is not a server.
    EXPECT_NE(server.requests().front().body.find(R"("is_server":false)"), std::string::npos);
}

}  // namespace
}  // namespace corvelin::test
