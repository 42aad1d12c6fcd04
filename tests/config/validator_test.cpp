/*
 * cvl_validate_config checks the API key, the game version ID and the namespace, in that order. It
 * logs one error line for each setting that is empty or still holds its exact placeholder, and
 * returns true only when none failed. Each validator's validate adds to a count passed in.
 */
#include "config/validator_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvelin/cvl_config.h"
#include "support/log_capture.h"

namespace corvelin {
namespace {

// The menu path that every error message ends with.
std::string const menu = " \"Edit - Project Setting - Plugins - Quintavel Corvelin SDK\"";

struct validation_case {
    char const* api_key;
    char const* game_version_id;
    char const* namespace_;
    bool valid;
    std::vector<std::string> errors;
};

// The placeholder check is exact: different case, or a trailing space, passes as valid. The
// wording also differs between the empty and the placeholder messages for the game version ID.
TEST(ValidateConfig, ReportsEachEmptyOrPlaceholderSettingInOrder) {
    std::vector<validation_case> const cases = {
        {"", "", "",
         false,
         {"APIKey not set, please set API key first in" + menu,
          "Game version ID not set, please set game version ID first in" + menu,
          "Namespace not set, please set namespace first in" + menu}},
        {"example_api_key", "gv-1", "ns", false,
         {"APIKey is still using default setting, please set API key first in" + menu}},
        {"key", "example_gameversion_id", "example_namespace", false,
         {"Game version ID is still using default setting, please set game version id first in" + menu,
          "Namespace is still using default setting, please set namespace first in" + menu}},
        // Only the exact placeholder counts.
        {"Example_API_Key", "example_gameversion_id ", "EXAMPLE_NAMESPACE", true, {}},
        {"key", "gv-1", "ns", true, {}},
    };
    for (auto const& c : cases) {
        cvl_config_set_api_key(c.api_key);
        cvl_config_set_game_version_id(c.game_version_id);
        cvl_config_set_namespace(c.namespace_);
        test::log_capture capture;
        EXPECT_EQ(cvl_validate_config(), c.valid) << c.api_key;
        auto const lines = capture.lines();
        ASSERT_EQ(lines.size(), c.errors.size()) << c.api_key;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].first, CVL_LOG_ERROR);
            EXPECT_EQ(lines[i].second, c.errors[i]);
        }
    }
}

// validate adds to the count it is given and does not reset it. The three validators take it from
// 5 to 7, with the placeholder API key and the valid namespace set here and the game version ID
// left as it stood.
TEST(ValidateConfig, EachValidatorAddsOneToTheCount) {
    cvl_config_set_api_key("example_api_key");
    cvl_config_set_namespace("ns");
    int count = 5;
    validator::game_config_api_key::validate(count);
    validator::game_config_game_version_id::validate(count);
    validator::game_config_namespace::validate(count);
    EXPECT_EQ(count, 7);
}

}  // namespace
}  // namespace corvelin
