/* Settings: what the host tells the library before it starts a session, and
 * what the library learns from the backend. */
#ifndef CORVELIN_CVL_CONFIG_H
#define CORVELIN_CVL_CONFIG_H

#include "cvl_common.h"

/* Text getters. Each answers the effective text of its setting (a local
 * configuration pin first, else the value): never NULL, the empty text when
 * nothing was set. The pointer stays valid until that setting is next
 * written; copy it to keep it longer. */
CVL_API char const* cvl_config_get_base_url(void);
CVL_API char const* cvl_config_get_iam_url(void);
CVL_API char const* cvl_config_get_release_json_url(void);
CVL_API char const* cvl_config_get_game_version_id(void);
CVL_API char const* cvl_config_get_build_id(void);
CVL_API char const* cvl_config_get_project_id(void);
/* The backend API key, as set by the host. */
CVL_API char const* cvl_config_get_api_key(void);
CVL_API char const* cvl_config_get_config_path(void);
CVL_API char const* cvl_config_get_crash_folder(void);
CVL_API char const* cvl_config_get_crash_guid(void);
/* The profile identifier that the backend gave the latest session. */
CVL_API char const* cvl_config_get_profile_id(void);
CVL_API char const* cvl_config_get_issue_reporter_hotkey(void);
CVL_API char const* cvl_config_get_sdk_download_url(void);
CVL_API char const* cvl_config_get_namespace(void);
/* The crash-video subtitle type ("key_name" until changed). */
CVL_API char const* cvl_config_get_subtitle_type(void);
/* Optional texts: the empty text both when unset and when set empty. */
CVL_API char const* cvl_config_get_iam_user_id(void);
CVL_API char const* cvl_config_get_playtest_id(void);
CVL_API char const* cvl_config_get_device_id(void);

/* Number getters: the effective number. */
CVL_API uint32_t cvl_config_get_fps(void);
CVL_API uint32_t cvl_config_get_kps(void);
CVL_API uint32_t cvl_config_get_hitch_min_fps(void);
CVL_API uint32_t cvl_config_get_hitch_min_duration_ms(void);
CVL_API uint32_t cvl_config_get_total_second(void);

/* Switch getters: the effective switch. */
CVL_API bool cvl_config_get_store_dxdiag(void);
CVL_API bool cvl_config_get_enable_cpu_profiling(void);
CVL_API bool cvl_config_get_enable_gpu_profiling(void);
CVL_API bool cvl_config_get_enable_memory_profiling(void);
CVL_API bool cvl_config_get_enable_issue_reporter(void);
CVL_API bool cvl_config_get_use_engine_to_capture_screenshot(void);
CVL_API bool cvl_config_get_include_log_in_issue_report(void);
CVL_API bool cvl_config_get_enable_hitch_reporter(void);
CVL_API bool cvl_config_get_enable_crash_reporter(void);
CVL_API bool cvl_config_get_is_running_as_server(void);
/* Fixed at the first call for the life of the process: later changes of the
 * setting do not change this answer. */
CVL_API bool cvl_config_get_store_crash_video(void);
/* True when the micro-profile switch is on and at least one of the CPU, GPU,
 * memory and battery profiling switches is on. */
CVL_API bool cvl_config_get_enable_basic_profiling(void);

/* Text setters: store a copy of the text (NULL stores the empty text) and
 * return 0. While a local configuration pin stands, the write is kept but
 * does not show until the pin is removed. */
CVL_API cvl_error_code cvl_config_set_base_url(char const* text);
CVL_API cvl_error_code cvl_config_set_iam_url(char const* text);
CVL_API cvl_error_code cvl_config_set_game_version_id(char const* text);
CVL_API cvl_error_code cvl_config_set_crash_guid(char const* text);
CVL_API cvl_error_code cvl_config_set_release_json_url(char const* text);
CVL_API cvl_error_code cvl_config_set_build_id(char const* text);
CVL_API cvl_error_code cvl_config_set_project_id(char const* text);
CVL_API cvl_error_code cvl_config_set_api_key(char const* text);
CVL_API cvl_error_code cvl_config_set_gpu_ver(char const* text);
CVL_API cvl_error_code cvl_config_set_engine_version(char const* text);
CVL_API cvl_error_code cvl_config_set_profile_id(char const* text);
CVL_API cvl_error_code cvl_config_set_thirdparty_user_id(char const* text);
CVL_API cvl_error_code cvl_config_set_thirdparty_display_name(char const* text);
CVL_API cvl_error_code cvl_config_set_thirdparty_email_address(char const* text);
CVL_API cvl_error_code cvl_config_set_thirdparty_quintavel_user_role(char const* text);
CVL_API cvl_error_code cvl_config_set_issue_reporter_hotkey(char const* text);
CVL_API cvl_error_code cvl_config_set_sdk_download_url(char const* text);
CVL_API cvl_error_code cvl_config_set_namespace(char const* text);
CVL_API cvl_error_code cvl_config_set_rendering_gpu_name(char const* text);
CVL_API cvl_error_code cvl_config_set_engine(char const* text);
CVL_API cvl_error_code cvl_config_set_thirdparty_platform(char const* text);
/* Optional texts: any text, the empty one included, becomes the value. */
CVL_API cvl_error_code cvl_config_set_iam_user_id(char const* text);
CVL_API cvl_error_code cvl_config_set_playtest_id(char const* text);
CVL_API cvl_error_code cvl_config_set_device_id(char const* text);

/* Path setters: store the path with forward slashes (NULL stores the empty
 * path) and return 0. */
CVL_API cvl_error_code cvl_config_set_crash_folder(char const* path);
CVL_API cvl_error_code cvl_config_set_config_path(char const* path);
CVL_API cvl_error_code cvl_config_set_corvelin_helper_alternative_path(char const* path);
CVL_API cvl_error_code cvl_config_set_log_source_file_path(char const* path);
/* Checked path setters: 53 and no change when nothing exists at the path
 * (a file or a folder passes); 0 once stored. */
CVL_API cvl_error_code cvl_config_set_corvelin_helper_path(char const* path);
CVL_API cvl_error_code cvl_config_set_corvelin_issue_reporter_path(char const* path);

/* Number setters: store the 32 bits unchanged and return 0. */
CVL_API cvl_error_code cvl_config_set_pid(int32_t value);
CVL_API cvl_error_code cvl_config_set_gpu_device_id(int32_t value);
CVL_API cvl_error_code cvl_config_set_engine_major_version(int32_t value);
CVL_API cvl_error_code cvl_config_set_engine_minor_version(int32_t value);
CVL_API cvl_error_code cvl_config_set_engine_patch_version(int32_t value);

/* Switch setters: store the switch and return 0. */
CVL_API cvl_error_code cvl_config_set_store_dxdiag(bool value);
CVL_API cvl_error_code cvl_config_set_enable_sdk(bool value);
CVL_API cvl_error_code cvl_config_set_enable_issue_reporter(bool value);
CVL_API cvl_error_code cvl_config_set_use_engine_to_capture_screenshot(bool value);
CVL_API cvl_error_code cvl_config_set_include_log_in_issue_report(bool value);
CVL_API cvl_error_code cvl_config_set_is_using_editor(bool value);
CVL_API cvl_error_code cvl_config_set_is_running_as_server(bool value);

/* Kept for hosts that call it: changes nothing and returns 0. */
CVL_API cvl_error_code cvl_import_default_config(void);

/* True when the API key, the game version identifier and the namespace are
 * all set to something other than their project placeholders; otherwise
 * false, with one error log line for each setting that fails. */
CVL_API bool cvl_validate_config(void);

#endif
