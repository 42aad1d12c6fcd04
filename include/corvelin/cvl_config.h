/* Settings: what the host tells the library before it starts a session, and
 * what the library learns from the backend. Any thread may call these. */
#ifndef CORVELIN_CVL_CONFIG_H
#define CORVELIN_CVL_CONFIG_H

#include "cvl_common.h"

/* Text getters. Each answers the effective text of its setting (a local
 * configuration pin first, else the value): never NULL, the empty text when
 * nothing was set. The text is the calling thread's own copy, which no write
 * of another thread (or of the library) frees or changes: it stays valid until
 * this thread asks the same getter again and the setting has changed
 * meanwhile, or until the thread ends. Asking again with no change answers
 * the same pointer. */

/* The backend address that every request starts from. */
CVL_API char const* cvl_config_get_base_url(void);
/* The IAM service address, kept for the host; the library sends nothing there. */
CVL_API char const* cvl_config_get_iam_url(void);
/* The release description address, kept for the host; the library does not read it. */
CVL_API char const* cvl_config_get_release_json_url(void);
/* The game version identifier that sessions, profiling and log uploads are filed under. */
CVL_API char const* cvl_config_get_game_version_id(void);
/* The build identifier sent with each new session and with log uploads. */
CVL_API char const* cvl_config_get_build_id(void);
/* The project identifier, kept for the host; the library does not read it. */
CVL_API char const* cvl_config_get_project_id(void);
/* The backend API key, as set by the host: a secret, keep it out of logs and files. */
CVL_API char const* cvl_config_get_api_key(void);
/* The host INI file that receives the backend's crash-video settings at each session answer. */
CVL_API char const* cvl_config_get_config_path(void);
/* The folder that receives the crash side files, with forward slashes. */
CVL_API char const* cvl_config_get_crash_folder(void);
/* The crash identifier, kept for the host; the library does not read it. */
CVL_API char const* cvl_config_get_crash_guid(void);
/* The profile identifier that the backend gave the latest session it created. */
CVL_API char const* cvl_config_get_profile_id(void);
/* The issue reporter's hotkey, kept for the host; this platform has no issue reporter. */
CVL_API char const* cvl_config_get_issue_reporter_hotkey(void);
/* The SDK download address, kept for the host; the library does not read it. */
CVL_API char const* cvl_config_get_sdk_download_url(void);
/* The backend namespace that every request names. */
CVL_API char const* cvl_config_get_namespace(void);
/* The crash-video subtitle type: "key_name" until the host INI file says otherwise. */
CVL_API char const* cvl_config_get_subtitle_type(void);

/* Optional texts: the empty text both when unset and when set empty. */

/* The IAM user identifier, needed to report the playtest of a new session. */
CVL_API char const* cvl_config_get_iam_user_id(void);
/* The playtest of the current session; emptied when the backend refuses to attach it. */
CVL_API char const* cvl_config_get_playtest_id(void);
/* The device identifier sent with sessions, as set by the host or cvl_generate_device_id. */
CVL_API char const* cvl_config_get_device_id(void);

/* Number getters: the effective number. The crash-video numbers go back to
 * their defaults at each session answer, then follow the host INI file. */

/* Frames per second of the crash video (5 by default). */
CVL_API uint32_t cvl_config_get_fps(void);
/* Key samples per second of the crash video (10 by default). */
CVL_API uint32_t cvl_config_get_kps(void);
/* The frame rate below which frames count as a hitch (10 until the backend says otherwise). */
CVL_API uint32_t cvl_config_get_hitch_min_fps(void);
/* Milliseconds a slow stretch must last to count as a hitch (500 until the backend says otherwise). */
CVL_API uint32_t cvl_config_get_hitch_min_duration_ms(void);
/* Length of the crash video in seconds (10 by default). */
CVL_API uint32_t cvl_config_get_total_second(void);

/* Switch getters: the effective switch. */

/* Whether the full hardware report is gathered; each session answer sets it from the backend. */
CVL_API bool cvl_config_get_store_dxdiag(void);
/* Whether profiling records processor load; each session answer sets it from the backend. */
CVL_API bool cvl_config_get_enable_cpu_profiling(void);
/* Whether profiling records GPU times; each session answer sets it from the backend. */
CVL_API bool cvl_config_get_enable_gpu_profiling(void);
/* Whether profiling records memory use; each session answer sets it from the backend. */
CVL_API bool cvl_config_get_enable_memory_profiling(void);
/* The issue-reporter switch, kept for the host; this platform has no issue reporter. */
CVL_API bool cvl_config_get_enable_issue_reporter(void);
/* The issue reports' engine-screenshot switch, kept for the host (off by default). */
CVL_API bool cvl_config_get_use_engine_to_capture_screenshot(void);
/* The issue reports' log switch, kept for the host (on by default). */
CVL_API bool cvl_config_get_include_log_in_issue_report(void);
/* Whether the backend turns hitch reporting on (session answer or cvl_fetch_hitch_config). */
CVL_API bool cvl_config_get_enable_hitch_reporter(void);
/* Whether the backend turns crash reporting on; only logged, the crash handler works either way. */
CVL_API bool cvl_config_get_enable_crash_reporter(void);
/* Whether the host said it runs as a dedicated server, as match creation requires. */
CVL_API bool cvl_config_get_is_running_as_server(void);
/* Whether a crash video is stored, fixed at the first call for the life of the process. */
CVL_API bool cvl_config_get_store_crash_video(void);
/* True when micro-profiling is on together with CPU, GPU, memory or battery profiling. */
CVL_API bool cvl_config_get_enable_basic_profiling(void);

/* Text setters: store a copy of the text (NULL stores the empty text) and
 * return CVL_SUCCESS (CVL_INSUFFICIENT_BUFFER only when no memory is left
 * for the copy). While a local configuration pin stands, the write is kept but
 * does not show until the pin is removed. */

/* Sets the backend address that every request starts from, without a final
 * "/" ("https://backend.example"): request paths start with "/" themselves,
 * and a doubled one ("//profiling/...") is answered 404. */
CVL_API cvl_error_code cvl_config_set_base_url(char const* text);
/* Sets the IAM service address; only kept for cvl_config_get_iam_url. */
CVL_API cvl_error_code cvl_config_set_iam_url(char const* text);
/* Sets the game version identifier that sessions and uploads are filed under. */
CVL_API cvl_error_code cvl_config_set_game_version_id(char const* text);
/* Sets the crash identifier; only kept for cvl_config_get_crash_guid. */
CVL_API cvl_error_code cvl_config_set_crash_guid(char const* text);
/* Sets the release description address; only kept for its getter. */
CVL_API cvl_error_code cvl_config_set_release_json_url(char const* text);
/* Sets the build identifier sent with each new session and with log uploads. */
CVL_API cvl_error_code cvl_config_set_build_id(char const* text);
/* Sets the project identifier; only kept for cvl_config_get_project_id. */
CVL_API cvl_error_code cvl_config_set_project_id(char const* text);
/* Sets the backend API key, sent with every request and never logged. */
CVL_API cvl_error_code cvl_config_set_api_key(char const* text);
/* Sets the GPU driver version; stored, the library does not read it. */
CVL_API cvl_error_code cvl_config_set_gpu_ver(char const* text);
/* Sets the engine version text; stored, the library does not read it. */
CVL_API cvl_error_code cvl_config_set_engine_version(char const* text);
/* Sets the profile identifier; the next session the backend creates replaces it. */
CVL_API cvl_error_code cvl_config_set_profile_id(char const* text);
/* Sets the user identifier of the external platform account sent with new sessions. */
CVL_API cvl_error_code cvl_config_set_thirdparty_user_id(char const* text);
/* Sets the display name of the external platform account sent with new sessions. */
CVL_API cvl_error_code cvl_config_set_thirdparty_display_name(char const* text);
/* Sets the e-mail address of the external platform account sent with new sessions. */
CVL_API cvl_error_code cvl_config_set_thirdparty_email_address(char const* text);
/* Sets the user role sent with new sessions; the empty text sends none. */
CVL_API cvl_error_code cvl_config_set_thirdparty_quintavel_user_role(char const* text);
/* Sets the issue reporter's hotkey; only kept for its getter. */
CVL_API cvl_error_code cvl_config_set_issue_reporter_hotkey(char const* text);
/* Sets the SDK download address; only kept for its getter. */
CVL_API cvl_error_code cvl_config_set_sdk_download_url(char const* text);
/* Sets the backend namespace that every request names. */
CVL_API cvl_error_code cvl_config_set_namespace(char const* text);
/* Sets the GPU name that new sessions report when the library detects none. */
CVL_API cvl_error_code cvl_config_set_rendering_gpu_name(char const* text);
/* Sets the engine name; stored, the library does not read it. */
CVL_API cvl_error_code cvl_config_set_engine(char const* text);
/* Sets the platform of the external platform account sent with new sessions. */
CVL_API cvl_error_code cvl_config_set_thirdparty_platform(char const* text);

/* Optional texts: any text, the empty one included, becomes the value. */

/* Sets the IAM user identifier, needed to report the playtest of a new session. */
CVL_API cvl_error_code cvl_config_set_iam_user_id(char const* text);
/* Sets the playtest that new sessions belong to. */
CVL_API cvl_error_code cvl_config_set_playtest_id(char const* text);
/* Sets the device identifier sent with sessions (cvl_generate_device_id sets it too). */
CVL_API cvl_error_code cvl_config_set_device_id(char const* text);

/* Path setters: store the path with forward slashes (NULL stores the empty
 * path) and return CVL_SUCCESS (CVL_INSUFFICIENT_BUFFER only when no memory
 * is left for the copy). */

/* Sets the folder for the crash side files; a crash from now on writes them there. */
CVL_API cvl_error_code cvl_config_set_crash_folder(char const* path);
/* Sets the host INI file that receives the backend's crash-video settings. */
CVL_API cvl_error_code cvl_config_set_config_path(char const* path);
/* Sets the helper program's alternative path; stored, unused on this platform. */
CVL_API cvl_error_code cvl_config_set_corvelin_helper_alternative_path(char const* path);
/* Sets the game's log file path; stored, unused on this platform. */
CVL_API cvl_error_code cvl_config_set_log_source_file_path(char const* path);

/* Checked path setters: CVL_INVALID_ISSUE_REPORTER_PATH and no change when
 * nothing exists at the path (a file or a folder passes; NULL never does);
 * CVL_SUCCESS once stored. */

/* Sets the helper program's path; stored, unused on this platform. */
CVL_API cvl_error_code cvl_config_set_corvelin_helper_path(char const* path);
/* Sets the issue reporter program's path; stored, unused on this platform. */
CVL_API cvl_error_code cvl_config_set_corvelin_issue_reporter_path(char const* path);

/* Number setters: store the 32 bits unchanged and return CVL_SUCCESS. */

/* Sets the game's process identifier; stored, the library does not read it. */
CVL_API cvl_error_code cvl_config_set_pid(int32_t value);
/* Sets the GPU device identifier; stored, the library does not read it. */
CVL_API cvl_error_code cvl_config_set_gpu_device_id(int32_t value);
/* Sets the engine's major version; stored, the library does not read it. */
CVL_API cvl_error_code cvl_config_set_engine_major_version(int32_t value);
/* Sets the engine's minor version; stored, the library does not read it. */
CVL_API cvl_error_code cvl_config_set_engine_minor_version(int32_t value);
/* Sets the engine's patch version; stored, the library does not read it. */
CVL_API cvl_error_code cvl_config_set_engine_patch_version(int32_t value);

/* Switch setters: store the switch and return CVL_SUCCESS. */

/* Sets whether the full hardware report is gathered; the next session answer overwrites it. */
CVL_API cvl_error_code cvl_config_set_store_dxdiag(bool value);
/* On by default; off: one try per request, no full hardware report, no user or computer name sent. */
CVL_API cvl_error_code cvl_config_set_enable_sdk(bool value);
/* Sets the issue-reporter switch; only kept for its getter. */
CVL_API cvl_error_code cvl_config_set_enable_issue_reporter(bool value);
/* Sets the issue reports' engine-screenshot switch; only kept for its getter. */
CVL_API cvl_error_code cvl_config_set_use_engine_to_capture_screenshot(bool value);
/* Sets the issue reports' log switch; only kept for its getter. */
CVL_API cvl_error_code cvl_config_set_include_log_in_issue_report(bool value);
/* Sets whether the game runs inside its editor; stored, the library does not read it. */
CVL_API cvl_error_code cvl_config_set_is_using_editor(bool value);
/* Sets whether the host is a dedicated server; the first match call keeps it until module shutdown. */
CVL_API cvl_error_code cvl_config_set_is_running_as_server(bool value);

/* Kept for hosts that call it: changes nothing and returns CVL_SUCCESS. */
CVL_API cvl_error_code cvl_import_default_config(void);

/* True when the API key, the game version identifier and the namespace are
 * all set to something other than their project placeholders; otherwise
 * false, with one error log line for each setting that fails. */
CVL_API bool cvl_validate_config(void);

#endif
