/*
 * Tests how a playtest identifier reaches sessions. It covers a playtest known when the session
 * starts, a lookup by build, a PUT onto a session when the playtest is learnt later,
 * percent-encoding of session ids in every session path, the replay of queued incomplete sessions,
 * and the hub-revamp gate. Each test drives the library through the fixture's scripted server,
 * captured logs and helpers. The updater tests build their own updater with make_updater, whose
 * two callbacks record into reports and announced. This lets a test count how often the host hears
 * of a result or of a new playtest.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "session/incomplete_session_info.h"
#include "session/playtest_lookup.h"
#include "session/playtest_report.h"
#include "session/playtest_to_session_updater.h"
#include "session/system_info_session_updater.h"
#include "session_fixture.h"

namespace session_test {
namespace {

using report = std::tuple<bool, std::string, std::string>;

class playtest_updater_test : public session_fixture {
protected:
    // Builds an updater against the fixture's server with namespace "ns", version "gv" and key
    // "key", so PUT targets can be compared literally. The first callback appends one tuple per
    // finish report; the second appends each playtest announced to the host.
    std::shared_ptr<corvelin::playtest_to_session_updater> make_updater() {
        return corvelin::playtest_to_session_updater::create(
            server.base_url(), "ns", "gv", "key",
            [this](bool ok, std::string const& session, std::string const& playtest) {
                reports.emplace_back(ok, session, playtest);
            },
            [this](char const* playtest) { announced.emplace_back(playtest); });
    }

    // One (ok, session, playtest) entry per finish callback, in call order.
    std::vector<report> reports;
    std::vector<std::string> announced;
};

// A playtest set before the session starts is reported through the fixture's playtest callback and
// logged, and no PUT follows.
TEST_F(playtest_updater_test, a_playtest_known_at_the_start_is_reported_without_an_update) {
    corvelin::playtest_id::set(std::string("P"));
    ASSERT_TRUE(start_session_answered({201, {}, session_created_body("S", "u")}).success);
    EXPECT_EQ(received().playtests, std::vector<std::string>{"P"});
    EXPECT_TRUE(logs.contains("Session ID S has been updated with playtest ID P"));
    EXPECT_EQ(corvelin::playtest_id::get(), std::optional<std::string>("P"));
    // Gives any stray PUT time to reach the server before asserting that none came.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(requests_to("PUT").empty());
}

TEST_F(playtest_updater_test, a_failed_creation_reports_the_playtest_for_the_earlier_session) {
    corvelin::enable_sdk::set(false);
    // S0 is the session already in force; the 500 leaves it in place, so the log ties P to S0.
    corvelin::session_id::set("S0");
    corvelin::playtest_id::set(std::string("P"));
    EXPECT_FALSE(start_session_answered({500, {}, {}}).success);
    EXPECT_TRUE(logs.contains("Session ID S0 has been updated with playtest ID P"));
}

TEST_F(playtest_updater_test, without_a_playtest_the_lookup_only_logs_and_nothing_is_reported) {
    corvelin::build_id::set("b-1");
    ASSERT_TRUE(start_session_answered({201, {}, session_created_body("S", "u")}).success);
    EXPECT_TRUE(logs.contains("Fetch playtest info for build_id b-1"));
    // Nothing about a playtest is logged when the lookup finds none.
    EXPECT_FALSE(logs.contains("playtest ID"));
    EXPECT_TRUE(received().playtests.empty());
    EXPECT_FALSE(corvelin::playtest_id::get().has_value());
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(requests_to("PUT").empty());

    // The lookup keeps nothing of its callback alive.
    auto const updater = make_updater();
    std::weak_ptr<corvelin::playtest_to_session_updater> const watch = updater;
    // The callback holds a copy of updater. If the lookup stored the callback, the count below
    // would be 2 instead of the test's own 1.
    corvelin::session::get_playtest_info("", [kept = updater](auto const&) {});
    EXPECT_TRUE(logs.contains("Fetch playtest info for build_id "));
    EXPECT_EQ(watch.use_count(), 1);
}

TEST_F(playtest_updater_test, a_playtest_learnt_later_is_put_onto_the_session_and_reported_once) {
    corvelin::enable_sdk::set(false);  // one attempt, so failures are not retried
    struct outcome {
        int status;
        bool ok;
    };
    // Only 204 counts as success; 200 and 404 both give ok = false.
    for (auto const& expected : {outcome{204, true}, outcome{200, false}, outcome{404, false}}) {
        SCOPED_TRACE(expected.status);
        reports.clear();
        announced.clear();
        server.answer_next({expected.status, {}, {}});
        auto const updater = make_updater();
        // Two playtests arrive before any session exists. The host is told only of the first,
        // while the PUT carries the latest one.
        updater->on_playtest_available("P 1");
        updater->on_playtest_available("P 2");
        EXPECT_EQ(announced, std::vector<std::string>{"P 1"}) << "the host hears of it once";
        // Only now is there a session, so this call sends the PUT.
        updater->on_session_created("S");
        ASSERT_TRUE(tick_until([this] { return !reports.empty(); }));
        EXPECT_EQ(reports, (std::vector<report>{{expected.ok, "S", "P 2"}}));
        // The PUT is the last request the server saw.
        auto const put = server.requests().back();
        EXPECT_EQ(put.method + " " + put.target, "PUT /profiling/public/namespaces/ns/versions/gv/sessions/S");
        EXPECT_EQ(put.body, R"({"playtest_id":"P 2"})");
        EXPECT_EQ(own_header_names(put),
                  (std::vector<std::string>{"Content-Type", "Authorization", "Accept", "X-Qv-Traceid"}));

        // A second finish call on the same updater adds no report; it only logs the new playtest.
        updater->on_playtest_sent_finished(true, "S", "again");
        EXPECT_EQ(reports.size(), 1u) << "a second report only logs";
        EXPECT_TRUE(logs.contains("Session ID S has been updated with playtest ID again"));
    }
}

TEST_F(playtest_updater_test, session_identifiers_are_percent_encoded_in_every_session_path) {
    corvelin::enable_sdk::set(false);
    server.answer_by_default({204, {}, {}});
    corvelin::namespace_::set("ns");
    corvelin::game_version_id::set("gv");
    struct encoded {
        char const* session;
        char const* segment;
    };
    std::size_t sent = 0;
    // Dots and slashes are encoded, so a session id cannot act as a relative segment or add a path
    // separator.
    for (auto const& id : {encoded{"..", "%2E%2E"}, encoded{".", "%2E"}, encoded{"/", "%2F"}}) {
        SCOPED_TRACE(id.session);
        corvelin::session_id::set(id.session);
        // Four different updates follow: external user id, playtest, incomplete session info and
        // hardware info. Each sends one PUT to the session path.
        ASSERT_EQ(cvl_update_existing_session_with_external_user_id("x"), corvelin::error::success);
        auto const playtest = make_updater();
        playtest->on_playtest_available("P");
        playtest->on_session_created(id.session);
        corvelin::session::add_incomplete_session_info(id.session);
        corvelin::session::update_incomplete_session_info();
        corvelin::system_info_session_updater hardware;
        hardware.on_session_created(id.session);
        hardware.on_hardware_info_loaded();
        // Counts requests across iterations: 4 after the first id, 8 after the second, 12 after
        // the third. The inner loop checks only this round's four.
        sent += 4;
        ASSERT_TRUE(server.wait_for_requests(sent, 10s));
        auto const requests = server.requests();
        for (std::size_t i = sent - 4; i < sent; ++i) {
            EXPECT_EQ(requests[i].target, std::string("/profiling/public/namespaces/ns/versions/gv/sessions/") +
                                              id.segment)
                << requests[i].body;
        }
    }
}

TEST_F(playtest_updater_test, queued_incomplete_sessions_are_updated_once_in_order) {
    server.answer_by_default({204, {}, {}});
    // A is queued twice and kept twice, so three PUTs go out.
    for (auto const* id : {"A", "B", "A"}) {
        corvelin::session::add_incomplete_session_info(id);
    }
    std::vector<std::pair<bool, std::string>> answers;
    corvelin::session::update_incomplete_session_info_with_playtest(
        "P", [&answers](bool ok, std::string const& session) { answers.emplace_back(ok, session); });
    // A second round runs on an empty queue and must send nothing more.
    corvelin::session::update_incomplete_session_info();
    ASSERT_TRUE(tick_until([&answers] { return answers.size() == 3; }));
    // Lets any extra PUT arrive before counting.
    std::this_thread::sleep_for(100ms);
    auto const puts = requests_to("PUT");
    ASSERT_EQ(puts.size(), 3u) << "the second round finds the queue empty";
    std::vector<std::string> targets;
    for (auto const& put : puts) {
        // Keeps only the last path segment, the session id.
        targets.push_back(put.target.substr(put.target.rfind('/') + 1));
        // The playtest field follows system_architecture at the end of each body.
        EXPECT_NE(put.body.find(R"("system_architecture":"","playtest_id":"P"})"), std::string::npos) << put.body;
    }
    // Sorted because replies may arrive in any order; send order is checked through the log lines
    // below.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"A", "A", "B"}));
    std::vector<std::string> order;
    for (auto const& message : logs.messages()) {
        // rfind with position 0 is a starts-with test.
        if (message.rfind("Updating session ", 0) == 0) {
            order.push_back(message);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Updating session A info with playtest P",
                                               "Updating session B info with playtest P",
                                               "Updating session A info with playtest P"}));
    EXPECT_TRUE(logs.contains("Session B info updated with playtest P"));
}

// The hub path needs the flag set to anything but "0", plus a playtest, an IAM user and a device
// that are all present and non-empty.
TEST(hub_revamp_check, needs_the_flag_and_three_non_empty_identifiers) {
    struct hub_case {
        char const* flag;  // null: unset
        std::optional<std::string> playtest, iam_user, device;
        bool enabled;
    };
    std::optional<std::string> const none;
    // An empty flag still enables; "0" or an unset variable disables. Each later case breaks one
    // identifier by leaving it absent or empty.
    hub_case const cases[] = {
        {"1", "p", "u", "d", true},   {"", "p", "u", "d", true},     {"0", "p", "u", "d", false},
        {nullptr, "p", "u", "d", false}, {"1", none, "u", "d", false}, {"1", "p", "", "d", false},
        {"1", "p", "u", none, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.flag ? c.flag : "unset") + " " + c.playtest.value_or("-") + " " +
                     c.iam_user.value_or("-") + " " + c.device.value_or("-"));
        // A null flag means the variable is removed, not set to an empty string.
        if (c.flag) {
            ::setenv("RIVAZUZUVUD_FLAG_CREATE_SESSION_V2", c.flag, 1);
        } else {
            ::unsetenv("RIVAZUZUVUD_FLAG_CREATE_SESSION_V2");
        }
        corvelin::playtest_id::set(c.playtest);
        corvelin::iam_user_id::set(c.iam_user);
        corvelin::device_id::set(c.device);
        EXPECT_EQ(corvelin::session::is_hub_revamp_enabled(), c.enabled);
    }
    ::unsetenv("RIVAZUZUVUD_FLAG_CREATE_SESSION_V2");
}

}  // namespace
}  // namespace session_test
