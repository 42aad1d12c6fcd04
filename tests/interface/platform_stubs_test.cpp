/*
 * Checks that the platform functions return fixed answers without logging, and that a feature flag
 * is read from the environment on every call.
 */
#include "corvelin/cvl_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/log_capture.h"

namespace {

TEST(PlatformStubs, AnswerTheirFixedResultsWithoutLogging) {
    corvelin::test::log_capture capture;
    EXPECT_EQ(cvl_corvelin_set_game_has_crashed(true), 0);
    EXPECT_EQ(cvl_capture_screenshot("/tmp/shot.png"), 63);
    EXPECT_EQ(cvl_capture_screenshot(nullptr), 63);
    char buffer[8] = "keep";
    EXPECT_TRUE(cvl_get_issue_report_directory(buffer, sizeof buffer));
    // The call returns true but leaves the caller's buffer untouched.
    EXPECT_STREQ(buffer, "keep");
    cvl_launch_issue_reporter(nullptr);
    for (auto getter : std::vector<char const* (*)()>{
             cvl_get_qel_hub_envvar_quintavel_user_id, cvl_get_qel_hub_env_quintavel_display_name,
             cvl_get_qel_hub_envvar_quintavel_email_address, cvl_get_qel_hub_envvar_quintavel_user_role}) {
        char const* const text = getter();
        ASSERT_NE(text, nullptr);
        // Each getter returns a non-null empty string.
        EXPECT_EQ(text[0], '\0');
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST(PlatformStubs, FeatureFlagsAreReadFromTheEnvironmentAtEachCall) {
    struct flag_case {
        char const* value;  // nullptr: unset
        bool enabled;
    };
    for (auto const& c : std::vector<flag_case>{
             {nullptr, false}, {"0", false}, {"", true}, {"1", true}, {"00", true}, {"false", true}}) {
        if (c.value != nullptr) {
            ::setenv("CORVELIN_TEST_FLAG", c.value, 1);
        } else {
            ::unsetenv("CORVELIN_TEST_FLAG");
        }
        EXPECT_EQ(cvl_get_is_feature_enabled_from_env("CORVELIN_TEST_FLAG"), c.enabled) << (c.value ? c.value : "unset");
    }
    // A null name reads as disabled.
    EXPECT_FALSE(cvl_get_is_feature_enabled_from_env(nullptr));
}

}  // namespace
