/*
 * Tests cvl_update_user_device_info, which patches the stored device id's record with the gathered
 * hardware facts. SetUp sets the namespace, the api key, a GPU name setting and one attempt per
 * request. gather starts device gathering with no callback and ticks until the facts are loaded.
 * The call returns 48 before gathering has ended and sends nothing, 11 once the base modules are
 * down, and 0 when the PATCH is queued; only a 204 answer logs success.
 */
#include <string>
#include <thread>

#include "diagnostics/system_info.h"
#include "session_fixture.h"

namespace session_test {
namespace {

class user_device_update_test : public session_fixture {
protected:
    void SetUp() override {
        session_fixture::SetUp();
        corvelin::namespace_::set("ns");
        corvelin::api_key::set("key");
        corvelin::gpu_name::set("host's GPU");
        corvelin::enable_sdk::set(false);  // one attempt, so every status is final
    }

    static void gather() {
        cvl_start_gather_device_info(nullptr);
        // Because gather is a static helper, a failed ASSERT here returns only from gather, and
        // the calling test carries on.
        ASSERT_TRUE(tick_until([] { return corvelin::sys_info::hardware_info_is_loaded(); }));
    }
};

TEST_F(user_device_update_test, waits_for_the_gathered_facts) {
    corvelin::device_id::set(std::string("D"));
    // 48 means the facts are not gathered yet, and nothing is sent.
    EXPECT_EQ(cvl_update_user_device_info(), 48);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.request_count(), 0u);
    gather();
    cvl_shutdown_base_modules();
    // With the base modules down, the call returns 11 even though the facts are now loaded.
    EXPECT_EQ(cvl_update_user_device_info(), 11);
}

TEST_F(user_device_update_test, patches_the_device_named_in_the_url_with_the_gathered_facts) {
    gather();
    // The slash and the space must be percent-encoded in the URL, so D/1 x becomes D%2F1%20x.
    corvelin::device_id::set(std::string("D/1 x"));
    server.answer_next({204, {}, {}});
    ASSERT_EQ(cvl_update_user_device_info(), 0);
    ASSERT_TRUE(tick_until_logged("Successfully update user device: [D/1 x]"));

    auto const request = server.requests().at(0);
    EXPECT_EQ(request.method, "PATCH");
    EXPECT_EQ(request.target, "/profiling/public/namespaces/ns/users/devices/D%2F1%20x");
    EXPECT_EQ(own_header_names(request), corvelin::test::json_request_headers);
    std::string gpu = corvelin::sys_info::get_gpu_name();
    // When detection fails, the body's gpu is empty, and the gpu_name set in SetUp does not take
    // its place.
    if (gpu == "Error detecting GPU") {
        gpu.clear();  // and no stand-in from the gpu_name setting here
    }
    // id is empty in the body while the device id goes in the URL. Memory is again total bytes
    // divided by 1024, and renderer is Unknown.
    EXPECT_EQ(request.body, std::string(R"({"id":"","name":")") + corvelin::sys_info::get_computer_name() +
                                R"(","cpu":")" + corvelin::sys_info::get_cpu_name() + R"(","gpu":")" + gpu +
                                R"(","memory":)" + std::to_string(corvelin::sys_info::get_total_physical_mem() >> 10) +
                                R"(,"operating_system":")" + corvelin::sys_info::get_os_name() +
                                R"(","operating_version":")" + corvelin::sys_info::get_os_version() +
                                R"(","system_architecture":")" + corvelin::sys_info::get_architecture() +
                                R"(","renderer":"Unknown"})");
}

TEST_F(user_device_update_test, anything_but_204_is_logged_as_a_failure) {
    gather();
    struct answer_case {
        std::optional<std::string> device;
        int status;
        char const* target;
        char const* line;
    };
    // A null device id leaves the URL's last segment empty and the log line ending in a space. 200
    // and 201 fail just as 404 does.
    answer_case const cases[] = {
        {std::nullopt, 200, "/profiling/public/namespaces/ns/users/devices/", "Failed to update user device "},
        {std::string("D"), 201, "/profiling/public/namespaces/ns/users/devices/D", "Failed to update user device D"},
        {std::string("D"), 404, "/profiling/public/namespaces/ns/users/devices/D", "Failed to update user device D"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.status);
        logs.clear();
        corvelin::device_id::set(c.device);
        server.answer_next({c.status, {}, {}});
        ASSERT_EQ(cvl_update_user_device_info(), 0);
        ASSERT_TRUE(tick_until_logged(c.line));
        EXPECT_FALSE(logs.contains("Successfully"));
        EXPECT_EQ(server.requests().back().target, c.target);
    }
}

}  // namespace
}  // namespace session_test
