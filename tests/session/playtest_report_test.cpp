/*
 * Tests what a started session reports once a playtest identifier is set: the match requests kept
 * through the C match calls are replayed, and a playtest participant is posted under an
 * environment flag. start_session, received, requests_to, the log capture and the loopback server
 * are used from session_fixture.h. SetUp scripts that server by target, so session starts, match
 * ends and all other requests each get a fitting answer. match_answers collects the match
 * callbacks' results as text.
 */
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "foundation/singleton.h"
#include "session/match_session_manager.h"
#include "session_fixture.h"
#include "support/host_ticks.h"

namespace session_test {
namespace {

// The C match calls take lambdas without captures, so their results reach the test through this
// global. SetUp clears it.
std::vector<std::string> match_answers;

class playtest_report_test : public session_fixture {
protected:
    void SetUp() override {
        session_fixture::SetUp();
        match_answers.clear();
        corvelin::namespace_::set("ns");
        corvelin::api_key::set("key");
        // A target containing /versions/ is a session start, and one containing /end is a match
        // end. Everything else, including creates, begins and participant posts, gets 201 with
        // match m-1.
        server.answer_with([](corvelin::test::recorded_request const& request) {
            auto const& target = request.target;
            if (target.find("/versions/") != std::string::npos) {
                return scripted_response{201, {}, session_created_body("S", "u")};
            }
            if (target.find("/end") != std::string::npos) {
                return scripted_response{204, {}, {}};
            }
            return scripted_response{201, {}, R"({"id":"m-1"})"};
        });
    }

    std::vector<std::string> targets_containing(std::string const& part) const {
        std::vector<std::string> found;
        for (auto const& request : server.requests()) {
            if (request.target.find(part) != std::string::npos) {
                found.push_back(request.target);
            }
        }
        return found;
    }
};

TEST_F(playtest_report_test, kept_match_requests_go_out_in_the_tick_that_ran_the_session_answer) {
    // The game is marked as a server, so the kept create is not skipped.
    corvelin::is_server::set(true);
    ASSERT_EQ(cvl_create_match("e", "t", [](bool ok, char const*, char const* match_id) {
                  match_answers.push_back(std::string(ok ? "created " : "failed ") + match_id);
              }),
              0);
    ASSERT_EQ(cvl_begin_match_session("m-0", [](bool ok, char const*) {
                  match_answers.push_back(ok ? "begun" : "begin failed");
              }),
              0);
    ASSERT_EQ(cvl_end_match_session("m-0", [](bool ok, char const*) {
                  match_answers.push_back(ok ? "ended" : "end failed");
              }),
              0);

    // A session without a playtest reports no outcome: nothing is sent.
    ASSERT_TRUE(start_session().success);
    corvelin::test::tick_for(200ms);
    // All three calls were accepted, yet none has been sent, because the session had no playtest.
    EXPECT_TRUE(targets_containing("/matches").empty());
    EXPECT_TRUE(match_answers.empty());

    // With a playtest the answer's tick reports it, and the replay follows
    // at once: no further tick is needed for the requests to go out.
    corvelin::playtest_id::set(std::string("P"));
    server.answer_next({201, {}, session_created_body("S2", "u")});
    ASSERT_EQ(cvl_start_new_session(on_session, nullptr), 0);
    ASSERT_TRUE(tick_until([] { return received().sessions.size() == 2; }));
    // Five requests means the two session starts plus the three kept match requests.
    ASSERT_TRUE(server.wait_for_requests(5, 10s));
    EXPECT_EQ(targets_containing("/matches").size(), 3u);
    auto const requests = server.requests();
    for (auto const& request : requests) {
        if (request.target == "/profiling/public/namespaces/ns/matches") {
            EXPECT_NE(request.body.find(R"({"playtest_id":"P",)"), std::string::npos) << request.body;
            // The create names the playtest and the new session S2 from the second start's answer.
            EXPECT_NE(request.body.find(R"("session_id":"S2")"), std::string::npos) << request.body;
        }
    }
    ASSERT_TRUE(tick_until([] { return match_answers.size() == 3; }));
    // The callbacks may arrive in any order, so they are sorted before comparing.
    std::sort(match_answers.begin(), match_answers.end());
    EXPECT_EQ(match_answers, (std::vector<std::string>{"begun", "created m-1", "ended"}));
}

TEST_F(playtest_report_test, a_participant_is_made_only_under_the_flag_with_all_three_identifiers) {
    struct participant_case {
        char const* flag;  // nullptr: unset
        std::optional<std::string> iam_user;
        std::optional<std::string> device;
        bool posted;
    };
    // Only the flag "1" together with a user and a non-empty device posts. An unset flag, "0", no
    // user, or an empty device all post nothing.
    participant_case const cases[] = {
        {"1", std::string("U 1"), std::string("D"), true},
        {nullptr, std::string("U 1"), std::string("D"), false},
        {"0", std::string("U 1"), std::string("D"), false},
        {"1", std::nullopt, std::string("D"), false},
        {"1", std::string("U 1"), std::string(), false},
    };
    corvelin::playtest_id::set(std::string("P/1"));
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.flag ? c.flag : "unset") + (c.iam_user ? "" : ", no user") +
                     (c.device && c.device->empty() ? ", empty device" : ""));
        if (c.flag != nullptr) {
            ::setenv("RIVAZUZUVUD_FLAG_CREATE_SESSION_V2", c.flag, 1);
        } else {
            ::unsetenv("RIVAZUZUVUD_FLAG_CREATE_SESSION_V2");
        }
        corvelin::iam_user_id::set(c.iam_user);
        corvelin::device_id::set(c.device);
        logs.clear();
        // Requests accumulate across cases, so the count is compared with the value taken before
        // this start.
        auto const before = targets_containing("/participants").size();
        ASSERT_TRUE(start_session().success);
        if (c.posted) {
            EXPECT_TRUE(tick_until_logged("User U 1 has been marked as participant for playtest P/1 in session S"));
        } else {
            // Ticking for 200 ms gives a participant post time to arrive, had one been sent.
            corvelin::test::tick_for(200ms);
        }
        EXPECT_EQ(targets_containing("/participants").size(), before + (c.posted ? 1 : 0));
    }
    auto const posts = requests_to("POST");
    auto const participant = std::find_if(posts.begin(), posts.end(), [](auto const& r) {
        return r.target.find("/participants") != std::string::npos;
    });
    ASSERT_NE(participant, posts.end());
    // "P/1" becomes P%2F1 in the path. The body keeps it raw and carries no device identifier.
    EXPECT_EQ(participant->target, "/channel/public/namespaces/ns/channels/P%2F1/participants");
    EXPECT_EQ(participant->body, R"({"channel_id":"P/1","session_id":"S","user_id":"U 1"})");
}

}  // namespace
}  // namespace session_test
