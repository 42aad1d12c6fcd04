/*
 * Supplies platform entry points that have no work to do here. The crash flag is accepted,
 * screenshots are reported unavailable, the issue-report calls do nothing, and the hub getters
 * return one empty constant string. Only the environment feature check does real work.
 */
#include <string>

#include "corvelin/cvl_platform.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/feature_toggle.h"

namespace {

// Handed out by the hub getters; lives as long as the library.
constexpr char const hub_value_unavailable[] = "";

}  // namespace

CVL_API cvl_error_code cvl_corvelin_set_game_has_crashed(bool) { return corvelin::error::success; }

CVL_API cvl_error_code cvl_capture_screenshot(char const*) { return corvelin::error::screenshot_unavailable; }

// Neither argument is touched, so the host's buffer is left exactly as it was passed.
CVL_API bool cvl_get_issue_report_directory(char*, uint64_t) { return true; }

CVL_API void cvl_launch_issue_reporter(char const*) {}

CVL_API bool cvl_get_is_feature_enabled_from_env(char const* variable_name) {
    return corvelin::guarded_call("cvl_get_is_feature_enabled_from_env", false, [&] {
        // A NULL variable name counts as disabled, and the environment is not consulted.
        return variable_name != nullptr &&
               corvelin::feature_utils::get_is_feature_enabled_from_env(std::string(variable_name));
    });
}

CVL_API char const* cvl_get_qel_hub_envvar_quintavel_user_id(void) { return hub_value_unavailable; }
CVL_API char const* cvl_get_qel_hub_env_quintavel_display_name(void) { return hub_value_unavailable; }
CVL_API char const* cvl_get_qel_hub_envvar_quintavel_email_address(void) { return hub_value_unavailable; }
CVL_API char const* cvl_get_qel_hub_envvar_quintavel_user_role(void) { return hub_value_unavailable; }
