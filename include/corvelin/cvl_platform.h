/* Entry points with nothing to do on this platform, and environment flags.
 * Call these from the game thread. */
#ifndef CORVELIN_CVL_PLATFORM_H
#define CORVELIN_CVL_PLATFORM_H

#include "cvl_common.h"

/* Accepted and ignored; always CVL_SUCCESS. */
CVL_API cvl_error_code cvl_corvelin_set_game_has_crashed(bool has_crashed);

/* Always CVL_SCREENSHOT_UNAVAILABLE: no screenshot capture on this platform. */
CVL_API cvl_error_code cvl_capture_screenshot(char const* output_path);

/* Always true; the buffer is left untouched. */
CVL_API bool cvl_get_issue_report_directory(char* out_directory, uint64_t max_directory_len);

/* Does nothing on this platform. */
CVL_API void cvl_launch_issue_reporter(char const* arguments);

/* True when the environment variable of that name is set and its value is
 * not exactly "0"; false for NULL. Read anew at every call. */
CVL_API bool cvl_get_is_feature_enabled_from_env(char const* variable_name);

/* Hub environment values: always the empty text on this platform, never
 * NULL, valid for the life of the library. */

/* The hub user's identifier: "". */
CVL_API char const* cvl_get_qel_hub_envvar_quintavel_user_id(void);
/* The hub user's display name: "". */
CVL_API char const* cvl_get_qel_hub_env_quintavel_display_name(void);
/* The hub user's e-mail address: "". */
CVL_API char const* cvl_get_qel_hub_envvar_quintavel_email_address(void);
/* The hub user's role: "". */
CVL_API char const* cvl_get_qel_hub_envvar_quintavel_user_role(void);

#endif
