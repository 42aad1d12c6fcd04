/*
 * Tests when hardware facts are attached to a session: the updater sends one PUT, recognised by
 * its system_architecture member, to a session's URL once device gathering has ended, whichever of
 * gathering or session creation comes first. The fixture's script answers each POST with 201 and
 * the next session id, and every other request with 204. Tests drive gathering through the C
 * interface or through a local updater fed by load_hardware_info. They then count hardware PUTs
 * among the recorded requests and read the success or failure lines from the log capture.
 */
#include <atomic>
#include <string>

#include "diagnostics/system_info.h"
#include "session/system_info_session_updater.h"
#include "session_fixture.h"

namespace session_test {
namespace {

// Set on the gatherer's thread and read on the ticking thread, hence atomic. Nothing in this file
// resets it to false.
std::atomic<bool> gathering_ended{false};

void on_device_info() { gathering_ended = true; }

// The updater's callback runs on the gatherer's thread, after the host's.
void gather_device_info() { cvl_start_gather_device_info(on_device_info); }

// A PUT whose body lacks system_architecture is not counted as a hardware update.
bool is_hardware_put(corvelin::test::recorded_request const& request) {
    return request.method == "PUT" && request.body.find("system_architecture") != std::string::npos;
}

// Builds the body in the order the updater writes it, with the two names first and only when
// with_names is true. Memory is total physical memory shifted right by 10, that is divided by
// 1024: 8589934592 bytes gives 8388608.
std::string expected_hardware_body(bool with_names) {
    std::string body = "{";
    if (with_names) {
        body += std::string(R"("computer_name":")") + corvelin::sys_info::get_computer_name() + R"(","user_name":")" +
                corvelin::sys_info::get_user_name() + R"(",)";
    }
    return body + R"("system_architecture":")" + corvelin::sys_info::get_architecture() + R"(","operating_system":")" +
           corvelin::sys_info::get_os_name() + R"(","operating_version":")" + corvelin::sys_info::get_os_version() +
           R"(","cpu":")" + corvelin::sys_info::get_cpu_name() + R"(","memory":)" +
           std::to_string(corvelin::sys_info::get_total_physical_mem() >> 10) + "}";
}

class system_info_updater_test : public session_fixture {
protected:
    void SetUp() override {
        session_fixture::SetUp();
        set_game_identity();
        server.answer_with([](corvelin::test::recorded_request const& request) {
            if (request.method == "POST") {
                // Counts the POSTs this lambda has answered, so the first session is S1 and the
                // second S2.
                static int created = 0;
                return scripted_response{201, {}, session_created_body("S" + std::to_string(++created), "p")};
            }
            // Every non-POST, including the hardware PUT, gets 204, the one status the updater
            // logs as successful.
            return scripted_response{204, {}, {}};
        });
    }

    // Rebuilt from the server's full request list on each call, so two calls can differ while
    // requests are still arriving.
    std::vector<corvelin::test::recorded_request> hardware_puts() const {
        std::vector<corvelin::test::recorded_request> puts;
        for (auto const& request : server.requests()) {
            if (is_hardware_put(request)) {
                puts.push_back(request);
            }
        }
        return puts;
    }
};

TEST_F(system_info_updater_test, gathering_that_ends_after_the_first_session_updates_that_session_once) {
    ASSERT_TRUE(start_session().success);
    // The pause gives a stray update time to arrive, so an empty list means none was sent.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(hardware_puts().empty()) << "nothing to attach before gathering has ended";

    gather_device_info();
    // No tick: the update goes out from the gatherer's thread.
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    auto const puts = hardware_puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].target, "/profiling/public/namespaces/ns/versions/gv/sessions/S1");
    EXPECT_EQ(puts[0].body, expected_hardware_body(true));
    EXPECT_EQ(own_header_names(puts[0]),
              (std::vector<std::string>{"Content-Type", "Authorization", "Accept", "X-Qv-Traceid"}));
    // The updater reports the info as sent, and the second session below then gets no PUT.
    EXPECT_TRUE(corvelin::get_system_info_session_updater().is_info_sent());
    EXPECT_TRUE(tick_until_logged("Updating hardware info in session is successful"));

    ASSERT_TRUE(start_session().success);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(hardware_puts().size(), 1u) << "a later session gets no hardware update";
}

TEST_F(system_info_updater_test, gathering_that_ends_while_the_host_ticks_updates_the_session_once) {
    ASSERT_TRUE(start_session().success);
    gather_device_info();
    // The host keeps ticking while gathering runs, and the wait needs both the gatherer's callback
    // and at least one hardware PUT.
    ASSERT_TRUE(tick_until([this] { return gathering_ended.load() && !hardware_puts().empty(); }));
    ASSERT_TRUE(tick_until_logged("Updating hardware info in session is successful"));
    EXPECT_EQ(hardware_puts().size(), 1u);
}

TEST_F(system_info_updater_test, gathering_that_ends_first_updates_the_first_session_at_its_creation) {
    gather_device_info();
    ASSERT_TRUE(tick_until([] { return gathering_ended.load(); }));
    // Gathering has ended with no session yet, so there is nothing to update and no PUT may
    // appear.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(hardware_puts().empty());
    ASSERT_TRUE(start_session().success);
    // Two requests: the POST for S1 and the PUT sent when that session was created.
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    ASSERT_EQ(hardware_puts().size(), 1u);
    EXPECT_EQ(hardware_puts()[0].target, "/profiling/public/namespaces/ns/versions/gv/sessions/S1");
}

// A host may start a session before it has set its settings (the start is
// refused); the updater made then must still send to the backend that the
// settings name when the update goes out.
TEST_F(system_info_updater_test, settings_set_after_an_early_start_reach_the_hardware_update) {
    // Shuts down the fixture's modules and clears every setting, so the start below is refused for
    // lack of a request pool.
    cvl_shutdown_base_modules();
    corvelin::base_url::set("");
    corvelin::namespace_::set("");
    corvelin::game_version_id::set("");
    corvelin::api_key::set("");
    EXPECT_EQ(cvl_start_new_session(on_session, on_playtest), corvelin::error::missing_pending_request_pool);

    ASSERT_EQ(cvl_initiate_base_modules(), corvelin::error::success);
    corvelin::base_url::set(server.base_url());
    set_game_identity();
    gather_device_info();
    ASSERT_TRUE(tick_until([] { return gathering_ended.load(); }));
    ASSERT_TRUE(start_session().success);
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    auto const puts = hardware_puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].target, "/profiling/public/namespaces/ns/versions/gv/sessions/S1");
    // The key is one set after the refused start, so the update reads the settings when it is
    // sent.
    EXPECT_EQ(puts[0].header("Authorization"), std::optional<std::string>("Bearer key"));
}

TEST_F(system_info_updater_test, sessions_waiting_for_the_gathering_each_get_one_update_without_names_when_disabled) {
    // With enable_sdk off, the bodies below leave out computer_name and user_name.
    corvelin::enable_sdk::set(false);
    corvelin::system_info_session_updater updater;
    updater.on_session_created("A");
    updater.on_session_created("B");
    // A repeated A must not add a third PUT, so a session is queued only once.
    updater.on_session_created("A");
    std::atomic<bool> loaded{false};
    corvelin::sys_info::load_hardware_info({[&] {
        updater.on_hardware_info_loaded();
        loaded = true;
    }});
    ASSERT_TRUE(tick_until([&] { return loaded.load(); }));
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    auto const puts = hardware_puts();
    // Two PUTs are expected, one for A and one for B, each to its own session URL.
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_NE(puts[0].target, puts[1].target);
    for (auto const& put : puts) {
        EXPECT_EQ(put.body, expected_hardware_body(false));
    }
    // Once the updater has sent, neither a new session nor a repeated load sends anything more.
    updater.on_session_created("C");
    updater.on_hardware_info_loaded();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(hardware_puts().size(), 2u);
}

TEST_F(system_info_updater_test, any_answer_but_204_is_logged_as_unsuccessful) {
    corvelin::enable_sdk::set(false);
    // Clearing the fixture's script makes the default 200 apply to every request. 200 is a success
    // in HTTP but not to the updater.
    server.answer_by_default({200, {}, {}});
    server.answer_with(nullptr);
    corvelin::system_info_session_updater updater;
    std::atomic<bool> loaded{false};
    corvelin::sys_info::load_hardware_info({[&] {
        updater.on_hardware_info_loaded();
        loaded = true;
    }});
    ASSERT_TRUE(tick_until([&] { return loaded.load(); }));
    // The session is created after loading has finished, so the update goes out at once.
    updater.on_session_created("A");
    EXPECT_TRUE(tick_until_logged("Updating hardware info in session is unsuccessful"));
}

}  // namespace
}  // namespace session_test
