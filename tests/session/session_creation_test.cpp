/*
 * Tests the path, headers and body of the session-creation POST: with default settings, with every
 * setting filled, and after hardware gathering. It also covers the order of device log lines, when
 * a playtest is reported, the error when base modules are shut down, and how previous_session_id
 * carries over between sessions. Bodies are compared as whole strings, so field order and the
 * omission of unset fields are part of what is checked. empty_device and empty_account give the
 * nested parts as they appear when nothing is known.
 */
#include <algorithm>
#include <string>

#include "diagnostics/system_info.h"
#include "foundation/graphic_utils.h"
#include "session_fixture.h"

namespace session_test {
namespace {

// The renderer is "Unknown" even with no graphics API set.
std::string const empty_device =
    R"({"id":"","name":"","cpu":"","gpu":"","memory":0,"operating_system":"","operating_version":"",)"
    R"("system_architecture":"","renderer":"Unknown"})";
// roles is null when no role is set; one role becomes a one-element array.
std::string const empty_account =
    R"({"platform":"","user_id":"","user_display_name":"","user_email":"","roles":null})";

class session_creation_test : public session_fixture {};

TEST_F(session_creation_test, default_settings_send_the_exact_request) {
    ASSERT_EQ(cvl_start_new_session(nullptr, nullptr), corvelin::error::success);
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    auto const request = server.requests().front();
    // Unset namespace and version leave empty segments in the path.
    EXPECT_EQ(request.method + " " + request.target + " " + request.version,
              "POST /profiling/v2/public/namespaces//versions//sessions HTTP/1.1");
    EXPECT_EQ(own_header_names(request),
              (std::vector<std::string>{"Content-Type", "Authorization", "Accept", "X-Qv-Traceid"}));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // An unset key still sends the Bearer prefix.
    EXPECT_EQ(request.header("Authorization"), "Bearer ");
    EXPECT_EQ(request.header("Accept"), "application/json");
    // Unset build, playtest and previous session leave their keys out entirely; locale defaults to
    // en-US.
    EXPECT_EQ(request.body, R"({"country":"","computer_username":"","user_name":"","external_session_id":"",)"
                            R"("external_user_id":"","locale":"en-US","operating_system":"","operating_version":"",)"
                            R"("system_architecture":"","user_device":)" +
                                empty_device + R"(,"user_third_party":)" + empty_account +
                                R"(,"cpu":"","gpu":"","gpu_driver":"","renderer":"","session_started_at":"",)"
                                R"("memory":0,"game_version_id":""})");
    EXPECT_TRUE(logs.contains("gather_session_info_v2_with_device_and_thirdparty"));
}

TEST_F(session_creation_test, the_device_lines_are_logged_before_the_gpu_name_is_read) {
    corvelin::device_id::set(std::string("dev-5"));
    logs.clear();
    ASSERT_EQ(cvl_start_new_session(nullptr, nullptr), corvelin::error::success);
    auto const messages = logs.messages();
    // Index of the first log line starting with the prefix. A missing line is recorded as a
    // failure and yields the end index.
    auto const position = [&](std::string const& start) {
        auto const found = std::find_if(messages.begin(), messages.end(),
                                        [&](std::string const& line) { return line.rfind(start, 0) == 0; });
        EXPECT_NE(found, messages.end()) << start;
        return found - messages.begin();
    };
    auto const device = position("device_id: dev-5");
    auto const name = position("name: ");
    auto const cpu = position("cpu: ");
    auto const gpu = position("Gpu name: ");
    EXPECT_LT(device, name);
    EXPECT_LT(name, cpu);
    EXPECT_LT(cpu, gpu) << "the GPU getter's own line comes after the three device lines";
}

TEST_F(session_creation_test, every_setting_filled_with_a_playtest_reported_before_the_call_returns) {
    // The space in the namespace becomes %20 in the path.
    corvelin::namespace_::set("big studio");
    corvelin::game_version_id::set("gv-1");
    corvelin::api_key::set("key-7");
    corvelin::build_id::set("build-3");
    corvelin::playtest_id::set(std::string("pt-9"));
    corvelin::session_id::set("earlier-session");
    corvelin::device_id::set(std::string("dev-5"));
    corvelin::gpu_name::set("Engine GPU");
    corvelin::grph_api::set(corvelin::graphics_api::vulkan);
    corvelin::thirdparty_platform_name::set("steam");
    corvelin::thirdparty_user_id::set("7656");
    corvelin::thirdparty_display_name::set("Ann \"A\"");
    corvelin::thirdparty_email_address::set("ann@example.org");
    corvelin::thirdparty_quintavel_user_role::set("tester");

    ASSERT_EQ(cvl_start_new_session(on_session, on_playtest), corvelin::error::success);
    EXPECT_EQ(received().playtests, std::vector<std::string>{"pt-9"}) << "reported inside the call";
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    auto const request = server.requests().front();
    EXPECT_EQ(request.target, "/profiling/v2/public/namespaces/big%20studio/versions/gv-1/sessions");
    EXPECT_EQ(request.header("Authorization"), "Bearer key-7");
    // The quote in the display name is escaped. gpu_name fills only user_device.gpu, the top-level
    // gpu stays empty, and the graphics API gives the device renderer "Vulkan".
    EXPECT_EQ(request.body,
              R"({"build_id":"build-3","country":"","computer_username":"","user_name":"","external_session_id":"",)"
              R"("external_user_id":"","locale":"en-US","operating_system":"","operating_version":"",)"
              R"("system_architecture":"","playtest_id":"pt-9","previous_session_id":"earlier-session",)"
              R"("user_device":{"id":"dev-5","name":"","cpu":"","gpu":"Engine GPU","memory":0,"operating_system":"",)"
              R"("operating_version":"","system_architecture":"","renderer":"Vulkan"},)"
              R"("user_third_party":{"platform":"steam","user_id":"7656","user_display_name":"Ann \"A\"",)"
              R"("user_email":"ann@example.org","roles":["tester"]},"cpu":"","gpu":"","gpu_driver":"","renderer":"",)"
              R"("session_started_at":"","memory":0,"game_version_id":"gv-1"})");
}

TEST_F(session_creation_test, an_empty_or_absent_playtest_is_neither_sent_nor_reported) {
    // Runs once with no playtest and once with an empty one.
    for (auto const& playtest : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(playtest ? "empty" : "absent");
        corvelin::playtest_id::set(playtest);
        // Counts requests so far, so the wait below is for this call's POST.
        auto const before = server.request_count();
        ASSERT_EQ(cvl_start_new_session(on_session, on_playtest), corvelin::error::success);
        ASSERT_TRUE(server.wait_for_requests(before + 1, 10s));
        EXPECT_EQ(server.requests().back().body.find("playtest_id"), std::string::npos);
    }
    EXPECT_TRUE(received().playtests.empty());
}

TEST_F(session_creation_test, without_base_modules_nothing_is_sent_but_the_playtest_is_still_reported) {
    cvl_shutdown_base_modules();
    corvelin::playtest_id::set(std::string("pt-1"));
    // Both entry points fail without sending. The playtest is reported once, by the first call
    // only, since the editor call passes no playtest callback.
    EXPECT_EQ(cvl_start_new_session(on_session, on_playtest), corvelin::error::missing_pending_request_pool);
    EXPECT_EQ(cvl_start_new_session_on_editor(on_session, nullptr), corvelin::error::missing_pending_request_pool);
    EXPECT_EQ(received().playtests, std::vector<std::string>{"pt-1"});
    // Lets any request arrive before asserting that none was sent.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(session_creation_test, a_created_session_becomes_the_previous_one_of_the_next_request) {
    // The default answer lets the editor request be answered too.
    server.answer_by_default({201, {}, session_created_body("first", "user-1")});
    ASSERT_TRUE(start_session_answered({201, {}, session_created_body("first", "user-1")}).success);
    ASSERT_EQ(cvl_start_new_session_on_editor(nullptr, nullptr), corvelin::error::success);
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    auto const posts = requests_to("POST");
    ASSERT_EQ(posts.size(), 2u);
    // The first POST has no earlier session, so the key is absent.
    EXPECT_EQ(posts[0].body.find("previous_session_id"), std::string::npos);
    // The second POST names "first", placed just before user_device.
    EXPECT_NE(posts[1].body.find(R"("previous_session_id":"first","user_device")"), std::string::npos)
        << posts[1].body;
}

TEST_F(session_creation_test, after_gathering_the_device_part_carries_the_facts) {
    cvl_start_gather_device_info(nullptr);
    // Gathering runs in the background, so the test ticks until the hardware is loaded before
    // starting a session.
    ASSERT_TRUE(tick_until([] { return corvelin::sys_info::hardware_info_is_loaded(); }));
    std::string const user = corvelin::sys_info::get_user_name();
    std::string const host = corvelin::sys_info::get_computer_name();
    ASSERT_FALSE(host.empty());
    ASSERT_GT(corvelin::sys_info::get_total_physical_mem(), 0u);

    ASSERT_EQ(cvl_start_new_session(nullptr, nullptr), corvelin::error::success);
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    std::string const device =
        std::string(R"("user_device":{"id":"","name":")") + host + R"(","cpu":")" + corvelin::sys_info::get_cpu_name() +
        R"(","gpu":"","memory":)" + std::to_string(corvelin::sys_info::get_total_physical_mem() >> 10) +
        R"(,"operating_system":")" + corvelin::sys_info::get_os_name() + R"(","operating_version":")" +
        corvelin::sys_info::get_os_version() + R"(","system_architecture":")" +
        corvelin::sys_info::get_architecture() + R"(","renderer":"Unknown"})";
    auto const body = server.requests().front().body;
    EXPECT_NE(body.find(device), std::string::npos) << body;
    EXPECT_NE(body.find(R"("computer_username":")" + user + R"(")"), std::string::npos) << body;
    // Gathering fills only user_device and computer_username; the top-level system fields stay
    // empty.
    EXPECT_NE(body.find(R"("operating_system":"","operating_version":"","system_architecture":"")"),
              std::string::npos)
        << "the top-level facts stay empty";
}

}  // namespace
}  // namespace session_test
