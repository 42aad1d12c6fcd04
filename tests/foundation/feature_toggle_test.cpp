#include "foundation/feature_toggle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/persistent_env.h"

namespace {

char const* const variable = "CORVELIN_TEST_FEATURE_FLAG";

TEST(FeatureFlag, OnWhenSetAndNotExactlyZero) {
    struct flag_case {
        std::optional<std::string> value;
        bool expected;
    };
    flag_case const cases[] = {
        {std::nullopt, false}, {"0", false}, {"1", true}, {"yes", true},
        {"00", true},          {"", true},   {" 0", true}, {"false", true},
    };
    for (auto const& c : cases) {
        if (c.value) {
            ::setenv(variable, c.value->c_str(), 1);
        } else {
            ::unsetenv(variable);
        }
        EXPECT_EQ(corvelin::feature_utils::get_is_feature_enabled_from_env(variable), c.expected)
            << (c.value ? "\"" + *c.value + "\"" : std::string("unset"));
    }
}

TEST(FeatureFlag, EnvVarReportsNameAndValue) {
    ::unsetenv(variable);
    EXPECT_FALSE(quintavel::feature::get_env_var(variable).has_value());
    ::setenv(variable, "", 1);
    auto const found = quintavel::feature::get_env_var(variable);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, variable);
    EXPECT_EQ(found->second, "");
}

TEST(FeatureFlag, ToggleKeepsItsFirstAnswerWhileFreshCallsReadAnew) {
    ::setenv(variable, "1", 1);
    auto const toggle = quintavel::feature::get_env_var_feature(variable);
    EXPECT_TRUE(toggle->is_enabled());
    EXPECT_TRUE(corvelin::feature_utils::get_is_feature_enabled_from_env(variable));

    ::setenv(variable, "0", 1);
    EXPECT_TRUE(toggle->is_enabled());
    EXPECT_FALSE(corvelin::feature_utils::get_is_feature_enabled_from_env(variable));
    EXPECT_FALSE(quintavel::feature::get_env_var_feature(variable)->is_enabled());
}

TEST(FeatureFlag, CachedConfigAsksItsSourceOncePerName) {
    struct counting_config : quintavel::feature::feature_config {
        mutable int calls = 0;
        bool is_enabled(std::string const& name) const override {
            ++calls;
            return name == "on";
        }
    };
    auto const source = std::make_shared<counting_config>();
    quintavel::feature::cached_config cached(source);
    EXPECT_TRUE(cached.is_enabled("on"));
    EXPECT_TRUE(cached.is_enabled("on"));
    EXPECT_FALSE(cached.is_enabled("off"));
    EXPECT_FALSE(cached.is_enabled("off"));
    EXPECT_EQ(source->calls, 2);
}

TEST(PersistentEnv, DoesNothingOnThisPlatform) {
    ::setenv(variable, "1", 1);
    EXPECT_EQ(corvelin::get_persistent_env_var(variable, true), "");
    EXPECT_EQ(corvelin::set_persistent_env_var(variable, "2", false), corvelin::error::success);
    notify_env_chage_async();
    EXPECT_STREQ(std::getenv(variable), "1");
}

}  // namespace
