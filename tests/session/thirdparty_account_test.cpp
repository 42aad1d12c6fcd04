/*
 * Tests cvl_set_thirdparty_account: its argument checks, the stored account settings, the
 * session-creating POST it sends, and what the backend's answer does to the session and to
 * profiling. SetUp sets the game identity, a current session S0 with profile P0, and enable_sdk
 * off so each request is tried once. The call returns false both when it refuses its arguments and
 * when it queues a request, and true when the request could not be sent. A refused call stores and
 * sends nothing, an accepted one stores the account before any answer, and only a 201 replaces S0
 * and P0.
 */
#include <algorithm>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "diagnostics/unix_profiler.h"
#include "foundation/singleton.h"
#include "session_fixture.h"
#include "support/closed_port.h"
#include "support/temp_home.h"

namespace session_test {
namespace {

class thirdparty_account_test : public session_fixture {
protected:
    void SetUp() override {
        session_fixture::SetUp();
        set_game_identity();
        corvelin::session_id::set("S0");
        corvelin::profile_id::set("P0");
        corvelin::enable_sdk::set(false);  // one attempt, so every status is final
    }

    // Lists platform, user id, display name and email in that order, so all four can be compared
    // against one vector.
    static std::vector<std::string> account_settings() {
        return {corvelin::thirdparty_platform_name::get(), corvelin::thirdparty_user_id::get(),
                corvelin::thirdparty_display_name::get(), corvelin::thirdparty_email_address::get()};
    }
};

TEST_F(thirdparty_account_test, refused_arguments_change_nothing_and_send_nothing) {
    struct refused_case {
        char const* platform;
        char const* user_id;
        char const* line;
    };
    // Empty and null ids are refused with the same line. Platform names must match one of the five
    // exactly, so the capitalised Steam and the name xbox both fail.
    refused_case const cases[] = {
        {"", "u-1", "Platform Name and Third Party Profile ID cannot be empty"},
        {"steam", "", "Platform Name and Third Party Profile ID cannot be empty"},
        {nullptr, "u-1", "Platform Name and Third Party Profile ID cannot be empty"},
        {"steam", nullptr, "Platform Name and Third Party Profile ID cannot be empty"},
        {"Steam", "u-1", "[Steam] is not a valid Platform Name. Valid value: steam, epic, psn, xboxlive, nintendo"},
        {"xbox", "u-1", "[xbox] is not a valid Platform Name. Valid value: steam, epic, psn, xboxlive, nintendo"},
    };
    for (auto const& c : cases) {
        logs.clear();
        EXPECT_FALSE(cvl_set_thirdparty_account(c.platform, c.user_id, "name", "mail"));
        // Each refused call must log exactly one error line.
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_EQ(logs.lines()[0].first, CVL_LOG_ERROR);
        EXPECT_EQ(logs.lines()[0].second, c.line);
    }
    // After all six refusals, none of the four settings has been stored.
    EXPECT_EQ(account_settings(), (std::vector<std::string>{"", "", "", ""}));
    // The pause gives a request sent by mistake time to reach the server.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(thirdparty_account_test, the_account_request_and_the_next_session_carry_the_stored_account) {
    // An empty build id makes the start of the body predictable.
    corvelin::build_id::set("");
    server.answer_by_default({201, {}, session_created_body("S1", "P1")});
    // A null email is stored as empty, and the quotes in the user id must come out escaped in the
    // JSON.
    EXPECT_FALSE(cvl_set_thirdparty_account("epic", "u \"1\"", "", nullptr));
    EXPECT_TRUE(logs.contains("Setup epic thirdparty account"));
    // The account is stored at once, before the backend has answered.
    EXPECT_EQ(account_settings(), (std::vector<std::string>{"epic", "u \"1\"", "", ""}));
    ASSERT_TRUE(tick_until_logged("Updating current session with thirdparty epic account"));

    auto const request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/profiling/v2/public/namespaces/ns/versions/gv/sessions");
    EXPECT_EQ(own_header_names(request), corvelin::test::json_request_headers);
    auto const& body = request.body;
    // The body is checked piece by piece because members such as computer_username vary by
    // machine. previous_session_id carries the S0 set in SetUp.
    for (std::string const& part : {
             std::string(R"({"build_id":"","country":"","computer_username":")"),
             std::string(R"("locale":"",)"),
             std::string(R"("previous_session_id":"S0","user_device":{"id":"",)"),
             std::string(R"("user_third_party":{"platform":"epic","user_id":"u \"1\"","user_display_name":"",)"
                         R"("user_email":"","roles":[]})"),
             std::string(R"("session_started_at":"",)"),
             std::string(R"("game_version_id":""})"),
         }) {
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n in " << body;
    }
    EXPECT_EQ(body.find("playtest_id"), std::string::npos) << body;
    // The 201 answer has replaced S0 and P0 with the ids it carried.
    EXPECT_EQ(corvelin::session_id::get(), "S1");
    EXPECT_EQ(corvelin::profile_id::get(), "P1");

    // The next session names the account the host set.
    corvelin::thirdparty_quintavel_user_role::set("tester");
    // The start is accepted with null callbacks and returns 0.
    ASSERT_EQ(cvl_start_new_session(nullptr, nullptr), 0);
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    EXPECT_NE(server.requests()[1].body.find(R"("user_third_party":{"platform":"epic","user_id":"u \"1\"",)"
                                             R"("user_display_name":"","user_email":"","roles":["tester"]})"),
              std::string::npos)
        << server.requests()[1].body;
}

TEST_F(thirdparty_account_test, only_a_201_replaces_the_session) {
    // Nothing listens on this URL, so the request gets no HTTP status and is logged with http=0.
    corvelin::test::closed_port const nobody_listens;
    struct answer_case {
        int status;  // 0: no answer
        std::string body;
    };
    answer_case const cases[] = {
        {500, session_created_body("S-500", "P-500")},
        {200, session_created_body("S-200", "P-200")},
        {404, "{}"},
        {0, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.status);
        logs.clear();
        corvelin::base_url::set(c.status == 0 ? nobody_listens.url() : server.base_url());
        if (c.status != 0) {
            server.answer_next({c.status, {}, c.body});
        }
        EXPECT_FALSE(cvl_set_thirdparty_account("psn", "u-1", "", ""));
        // The failure line carries the status, for example http=500, or http=0 when nothing
        // answered.
        EXPECT_TRUE(tick_until_logged("Failed to update current session with thirdparty psn account (http=" +
                                      std::to_string(c.status)));
        // The failure line says "update", not "Updating", so this matches only a success line.
        EXPECT_FALSE(logs.contains("Updating current session"));
        // A failed answer keeps S0 and P0, even when a 200 body holds new ids.
        EXPECT_EQ(corvelin::session_id::get(), "S0");
        EXPECT_EQ(corvelin::profile_id::get(), "P0");
    }
}

TEST_F(thirdparty_account_test, profiling_moves_to_the_new_session_only_on_201) {
    corvelin::test::temp_home const home;
    corvelin::enable_gpu_profiling::set(true);
    ASSERT_EQ(cvl_initiate_main_modules(4), 0);
    // Shortens the upload period so uploads follow the restart quickly.
    corvelin::singleton<corvelin::profiler::unix_profiler>::get()->set_send_period(150);
    ASSERT_EQ(cvl_start_profiling(), 0);

    struct answer_case {
        int status;
        char const* profiled_session;
    };
    // After a 500, uploads must still name S0. After a 201, they must name S1.
    for (auto const& c : {answer_case{500, "S0"}, answer_case{201, "S1"}}) {
        SCOPED_TRACE(c.status);
        server.answer_with([status = c.status](corvelin::test::recorded_request const& request) {
            return request.method == "POST" ? scripted_response{status, {}, session_created_body("S1", "P1")}
                                            : scripted_response{204, {}, {}};
        });
        logs.clear();
        EXPECT_FALSE(cvl_set_thirdparty_account("steam", "u-1", "", ""));
        ASSERT_TRUE(tick_until_logged("thirdparty steam account"));
        // The uploads that follow name the session being profiled (one sent
        // just before the restart may still arrive for the earlier one).
        std::size_t const seen = server.request_count();
        auto const uploads_naming = [&](char const* session) {
            std::string const member = std::string(R"("session_id":")") + session + "\"";
            auto const requests = server.requests();
            return std::count_if(requests.begin() + static_cast<long>(seen), requests.end(), [&](auto const& r) {
                return r.method == "PUT" && r.body.find(member) != std::string::npos;
            });
        };
        EXPECT_TRUE(tick_until([&] {
            // Feeds frame data on every tick so the profiler keeps producing uploads.
            cvl_update_profiling_basic_data(0.016f, 1.0f, 2.0f);
            return uploads_naming(c.profiled_session) > 0;
        }));
        if (c.status != 201) {
            // A refused replacement must never let an upload name S1.
            EXPECT_EQ(uploads_naming("S1"), 0);
        }
    }
    // Shuts down the main modules that this test initiated itself.
    cvl_shutdown_main_modules();
}

// With the base modules shut down the request cannot be queued, yet all four settings are still
// stored.
TEST_F(thirdparty_account_test, true_means_the_request_could_not_be_sent) {
    cvl_shutdown_base_modules();
    EXPECT_TRUE(cvl_set_thirdparty_account("nintendo", "u-1", "n", "m"));
    EXPECT_EQ(account_settings(), (std::vector<std::string>{"nintendo", "u-1", "n", "m"}));
}

}  // namespace
}  // namespace session_test
