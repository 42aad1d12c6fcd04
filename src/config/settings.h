#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "config/setting_holders.h"
#include "foundation/crash_secrets.h"
#include "foundation/graphic_utils.h"

// The library's configuration: one namespace per setting, named after the
// setting's key, shared by every module. Each namespace carries its INI
// section and key (`section`, `field`, empty where the setting is never
// stored), the raw text last given for its local-configuration pin
// (`local_config_str`) and, depending on its kind, its `value`, its static
// `default_val` and its override slot `local_config_value`.
//
// Read a setting through `get()`: it applies the reader rule (the override
// when it holds a value, else `value`). Write it through `set(v)`: writers
// change `value` only, so a standing override hides their writes until it is
// cleared.

// A text setting with an override slot.
#define CORVELIN_TEXT_SETTING(key, ini_section, ini_field, initial)                          \
    CORVELIN_PUBLISHED_TEXT_SETTING(key, ini_section, ini_field, initial,                   \
                                    ::corvelin::settings::stored_only)

// A text setting whose every new value goes through `publish(text, value)`,
// which stores it into `value` once it has put it wherever else it must be
// before any reader can see it.
#define CORVELIN_PUBLISHED_TEXT_SETTING(key, ini_section, ini_field, initial, publish)      \
    namespace key {                                                                         \
    inline constexpr char const* section = ini_section;                                     \
    inline constexpr char const* field = ini_field;                                         \
    inline ::corvelin::settings::text_value local_config_str{""};                           \
    inline constexpr char const* default_val = initial;                                     \
    inline ::corvelin::settings::text_value value{initial};                                 \
    inline ::corvelin::settings::text_override local_config_value;                          \
    inline std::string get() {                                                              \
        return ::corvelin::settings::effective(local_config_value, value);                  \
    }                                                                                       \
    inline void set(std::string text) { publish(std::move(text), value); }                  \
    }

// An optional-text setting: no value until one is set; the empty text is a
// value.
#define CORVELIN_OPTIONAL_TEXT_SETTING(key)                                                 \
    namespace key {                                                                         \
    inline constexpr char const* section = "";                                              \
    inline constexpr char const* field = "";                                                \
    inline ::corvelin::settings::text_value local_config_str{""};                           \
    inline constexpr std::nullopt_t default_val = std::nullopt;                             \
    inline ::corvelin::settings::optional_text_value value;                                 \
    inline ::corvelin::settings::optional_text_override local_config_value;                 \
    inline std::optional<std::string> get() {                                               \
        return ::corvelin::settings::effective(local_config_value, value);                  \
    }                                                                                       \
    inline void set(std::optional<std::string> text) { value.set(std::move(text)); }        \
    }

// The members shared by switches and numbers with an override slot.
#define CORVELIN_ATOMIC_SETTING_BODY(type, ini_section, ini_field, initial)                 \
    inline constexpr char const* section = ini_section;                                     \
    inline constexpr char const* field = ini_field;                                         \
    inline ::corvelin::settings::text_value local_config_str{""};                           \
    inline ::corvelin::settings::atomic_value<type> value{initial};                         \
    inline ::corvelin::settings::atomic_override<type> local_config_value;                  \
    inline type get() { return ::corvelin::settings::effective(local_config_value, value); } \
    inline void set(type v) { value.set(v); }

// A switch or number with an override slot and no static default member.
#define CORVELIN_ATOMIC_SETTING(key, type, ini_section, ini_field, initial)                 \
    namespace key {                                                                         \
    CORVELIN_ATOMIC_SETTING_BODY(type, ini_section, ini_field, initial)                     \
    }

// A recorder switch or number: also carries the default it is reset to.
#define CORVELIN_RECORDER_SETTING(key, type, ini_section, ini_field, initial)               \
    namespace key {                                                                         \
    inline constexpr type default_val = initial;                                            \
    CORVELIN_ATOMIC_SETTING_BODY(type, ini_section, ini_field, initial)                     \
    }

// A switch or number that has only a value.
#define CORVELIN_VALUE_ONLY_SETTING(key, type, initial)                                     \
    namespace key {                                                                         \
    inline constexpr char const* section = "";                                              \
    inline constexpr char const* field = "";                                                \
    inline ::corvelin::settings::text_value local_config_str{""};                           \
    inline ::corvelin::settings::atomic_value<type> value{initial};                         \
    inline type get() { return value.get(); }                                               \
    inline void set(type v) { value.set(v); }                                               \
    }

namespace corvelin {

namespace settings {

inline void stored_only(std::string text, text_value& value) { value.set(std::move(text)); }

// The crash path blanks the key out of every memory block a dump holds. One
// writer at a time, so that the key it blanks is the key the setting keeps
// when two threads set it at once.
inline void publish_api_key_for_crash(std::string key, text_value& value) {
    static std::mutex writer_mutex;
    std::lock_guard<std::mutex> lock(writer_mutex);
    crash_secrets::publish(crash_secrets::secret::api_key, key);
    value.set(std::move(key));
}

}  // namespace settings

// Backend and identity.
CORVELIN_TEXT_SETTING(session_id, "", "", "")
CORVELIN_TEXT_SETTING(base_url, "", "", "")
CORVELIN_TEXT_SETTING(namespace_, "", "", "")
CORVELIN_PUBLISHED_TEXT_SETTING(api_key, "", "", "", ::corvelin::settings::publish_api_key_for_crash)
CORVELIN_TEXT_SETTING(game_version_id, "", "", "")
CORVELIN_TEXT_SETTING(build_id, "", "", "")
CORVELIN_TEXT_SETTING(profile_id, "", "", "")
CORVELIN_OPTIONAL_TEXT_SETTING(iam_user_id)
CORVELIN_OPTIONAL_TEXT_SETTING(device_id)
CORVELIN_OPTIONAL_TEXT_SETTING(playtest_id)
CORVELIN_TEXT_SETTING(iam_url, "", "", "")
CORVELIN_TEXT_SETTING(release_json_url, "", "", "")
CORVELIN_TEXT_SETTING(download_url, "", "", "")
CORVELIN_TEXT_SETTING(project_id, "", "", "")
CORVELIN_TEXT_SETTING(crash_guid, "", "", "")

// Engine and host.
CORVELIN_TEXT_SETTING(engine_name, "", "", "")
CORVELIN_TEXT_SETTING(engine_version, "", "", "")
CORVELIN_VALUE_ONLY_SETTING(engine_major_version, std::int32_t, 0)
CORVELIN_VALUE_ONLY_SETTING(engine_minor_version, std::int32_t, 0)
CORVELIN_VALUE_ONLY_SETTING(engine_patch_version, std::int32_t, 0)
CORVELIN_VALUE_ONLY_SETTING(pid, std::int32_t, 0)
CORVELIN_VALUE_ONLY_SETTING(gpu_device_id, std::int32_t, 0)
CORVELIN_TEXT_SETTING(gpu_name, "", "", "")
CORVELIN_TEXT_SETTING(gpu_ver, "", "", "")
// 5 names no known graphics API until start-up stores the host's.
CORVELIN_ATOMIC_SETTING(grph_api, graphics_api, "", "", graphics_api{5})
CORVELIN_VALUE_ONLY_SETTING(using_editor, bool, true)
CORVELIN_ATOMIC_SETTING(is_server, bool, "", "", false)
CORVELIN_TEXT_SETTING(platform_sdk_version, "", "", "")
CORVELIN_TEXT_SETTING(playstation_user_id, "", "", "")
CORVELIN_TEXT_SETTING(gdk_user_gamertag, "", "", "")

// Switches.
CORVELIN_ATOMIC_SETTING(enable_sdk, bool, "", "", true)
namespace enable_create_session_v2 {
inline constexpr char const* section = "";
inline constexpr char const* field = "";
inline settings::text_value local_config_str{""};
}  // namespace enable_create_session_v2
CORVELIN_ATOMIC_SETTING(enable_microprofile, bool, "profiling", "enable_microprofile", false)
CORVELIN_ATOMIC_SETTING(enable_crashreporter, bool, "crash", "enable_crashreporter", false)
CORVELIN_ATOMIC_SETTING(enable_hardware_info_gathering, bool, "crash",
                        "enable_hardware_info_gathering", true)
CORVELIN_ATOMIC_SETTING(store_dxdiag, bool, "crash", "enable_full_hardware_info_gathering", false)
CORVELIN_ATOMIC_SETTING(enable_cpu_profiling, bool, "", "", false)
CORVELIN_ATOMIC_SETTING(enable_gpu_profiling, bool, "", "", false)
CORVELIN_ATOMIC_SETTING(enable_memory_profiling, bool, "", "", false)
CORVELIN_ATOMIC_SETTING(enable_battery_profiling, bool, "", "", false)

// Recorder.
CORVELIN_RECORDER_SETTING(fps, std::uint32_t, "recorder", "fps", 5)
CORVELIN_RECORDER_SETTING(kps, std::uint32_t, "recorder", "kps", 10)
CORVELIN_RECORDER_SETTING(total_seconds, std::uint32_t, "recorder", "total_seconds", 10)
CORVELIN_TEXT_SETTING(subtitle, "recorder", "sub_type", "key_name")
CORVELIN_RECORDER_SETTING(store_crash_video, bool, "recorder", "store_video", true)

// Paths, stored as generic-format UTF-8 texts.
CORVELIN_TEXT_SETTING(crash_folder, "", "", "")
CORVELIN_TEXT_SETTING(config_path, "", "", "")
CORVELIN_TEXT_SETTING(temp_dir, "", "", "")
CORVELIN_TEXT_SETTING(corvelin_helper_path, "", "", "")
CORVELIN_TEXT_SETTING(helper_alternative_path, "", "", "")
CORVELIN_TEXT_SETTING(log_source_path, "", "", "")
CORVELIN_TEXT_SETTING(corvelin_issue_reporter_path, "", "", "")

// Issue reporter.
CORVELIN_ATOMIC_SETTING(enable_issue_reporter, bool, "issue_reporter", "enable_issue_reporter",
                        false)
CORVELIN_TEXT_SETTING(issue_reporter_hotkey, "issue_reporter", "issue_reporter_hotkey", "")
CORVELIN_ATOMIC_SETTING(use_engine_to_capture_screenshot, bool, "issue_reporter",
                        "use_engine_to_capture_screenshot", false)
CORVELIN_ATOMIC_SETTING(include_log_in_issue_report, bool, "issue_reporter",
                        "include_log_in_issue_report", true)

// Hitch reporter.
CORVELIN_ATOMIC_SETTING(enable_hitch_reporter, bool, "hitch_reporter", "enabled", false)
CORVELIN_ATOMIC_SETTING(hitch_min_fps, std::uint32_t, "hitch_reporter", "min_fps", 10)
CORVELIN_ATOMIC_SETTING(hitch_min_duration_ms, std::uint32_t, "hitch_reporter", "min_duration_ms",
                        500)
CORVELIN_ATOMIC_SETTING(hitch_cooldown_ms, std::uint32_t, "hitch_reporter", "cooldown_ms", 5000)
CORVELIN_ATOMIC_SETTING(hitch_startup_grace_ms, std::uint32_t, "hitch_reporter",
                        "startup_grace_ms", 2000)

// External platform account.
CORVELIN_TEXT_SETTING(thirdparty_platform_name, "", "", "")
CORVELIN_TEXT_SETTING(thirdparty_user_id, "", "", "")
CORVELIN_TEXT_SETTING(thirdparty_display_name, "", "", "")
CORVELIN_TEXT_SETTING(thirdparty_email_address, "", "", "")
CORVELIN_TEXT_SETTING(thirdparty_quintavel_user_role, "", "", "")

}  // namespace corvelin

#undef CORVELIN_TEXT_SETTING
#undef CORVELIN_PUBLISHED_TEXT_SETTING
#undef CORVELIN_OPTIONAL_TEXT_SETTING
#undef CORVELIN_ATOMIC_SETTING_BODY
#undef CORVELIN_ATOMIC_SETTING
#undef CORVELIN_RECORDER_SETTING
#undef CORVELIN_VALUE_ONLY_SETTING
