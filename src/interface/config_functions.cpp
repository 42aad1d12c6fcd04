/*
 * C entry points through which the host reads and writes the library's settings. Each text or path
 * setter copies the host's string inside guarded_call, with setter_failure as the fallback answer,
 * and hands the copy to the setting's set. Numeric and boolean setters store directly and report
 * success. Text getters return either a copy held for the calling thread through
 * thread_text_copies or the literal "". Value getters fall back to a value-initialised T. Two
 * setters do more than store: the API key is held by crash_secrets while it is being set, and the
 * crash folder is also published to the crash handler.
 */
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "config/settings.h"
#include "corvelin/cvl_config.h"
#include "diagnostics/crash/crash_handler.h"
#include "foundation/c_boundary.h"
#include "foundation/crash_secrets.h"
#include "foundation/error.h"
#include "foundation/thread_text_copies.h"
#include "foundation/u8path.h"
#include "foundation/utils.h"

namespace {

using corvelin::guarded_call;
namespace error = corvelin::error;

// The only way a setter can fail is running out of memory for its copy.
constexpr cvl_error_code setter_failure = error::insufficient_buffer;

// A null pointer from the host becomes an empty string, so setters never build a std::string from
// null; for example nullptr gives "" and "abc" gives "abc".
std::string text_or_empty(char const* text) { return text != nullptr ? std::string(text) : std::string(); }

// The text goes through u8path and back to std::string before storing; there is no null guard
// here, so whatever u8path does with null applies.
std::string generic_path_text(char const* text) { return std::string(corvelin::u8path(text)); }

// guarded_call runs the lambda with setter_failure as its fallback, so the copy made inside it and
// the call to set are both covered by that answer.
cvl_error_code store_text(char const* function_name, void (*set)(std::string), char const* text) {
    return guarded_call(function_name, setter_failure, [&] {
        set(text_or_empty(text));
        // The lambda names cvl_error_code explicitly so its type matches the fallback passed to
        // guarded_call.
        return cvl_error_code{error::success};
    });
}

// A secret the crash path blanks out of dumps: the host's text is held from
// before the first copy of it is made until `set` has published it.
cvl_error_code store_secret_text(char const* function_name, void (*set)(std::string),
                                 corvelin::crash_secrets::host_text kind, char const* text) {
    // Nothing runs before the guard is constructed, so the secret is registered before any copy of
    // it exists.
    return guarded_call(function_name, setter_failure, [&] {
        // Declared first in the lambda so its lifetime spans both the copy and set; it ends when
        // the lambda returns.
        corvelin::crash_secrets::being_set const held(kind, text);
        set(text_or_empty(text));
        return cvl_error_code{error::success};
    });
}

// A null text arrives as an engaged optional holding an empty string, not as an empty optional.
cvl_error_code store_optional_text(char const* function_name, void (*set)(std::optional<std::string>),
                                   char const* text) {
    return guarded_call(function_name, setter_failure, [&] {
        set(text_or_empty(text));
        return cvl_error_code{error::success};
    });
}

// Unlike store_checked_path, the path is not checked against the file system; a path that names
// nothing is stored as given.
cvl_error_code store_path(char const* function_name, void (*set)(std::string), char const* path) {
    return guarded_call(function_name, setter_failure, [&] {
        set(generic_path_text(path));
        return cvl_error_code{error::success};
    });
}

// The path is checked once, now: it must name something that exists.
cvl_error_code store_checked_path(char const* function_name, void (*set)(std::string), char const* path) {
    // The existence check runs inside guarded_call too, so a failure while checking also answers
    // setter_failure.
    return guarded_call(function_name, setter_failure, [&] {
        // Checked only now: a file removed after this call is not noticed here.
        if (!corvelin::utils::file_exists(corvelin::u8path(path))) {
            // Returning before set leaves the previous value in place; both returns name
            // cvl_error_code so the lambda's deduced return type is consistent.
            return cvl_error_code{error::invalid_issue_reporter_path};
        }
        set(generic_path_text(path));
        return cvl_error_code{error::success};
    });
}

// T is deduced from both the setter's parameter and the value, so the two must agree exactly or
// the call does not compile. No guarded_call is used, and the answer is always success.
template <class T>
cvl_error_code store_value(void (*set)(T), T value) noexcept {
    set(value);  // an atomic store: nothing can throw
    return error::success;
}

// The host and the library write settings on their own threads: each getter
// answers the calling thread's own copy, which no write can free.
char const* read_text(char const* function_name, std::string (*get)()) {
    // The fallback is a string literal with static storage, so even a failed read hands the host a
    // pointer that stays valid.
    return guarded_call(function_name, "",
                        [&] { return corvelin::thread_text_copies::hold(function_name, get()); });
}

// value_or turns an absent setting into an empty string, so absent and empty read back the same.
char const* read_optional_text(char const* function_name, std::optional<std::string> (*get)()) {
    return guarded_call(function_name, "", [&] {
        // get() is called once; its temporary optional lives until hold has taken the text.
        return corvelin::thread_text_copies::hold(function_name, get().value_or(std::string()));
    });
}

// get is passed straight to guarded_call; on failure T{} is returned, which is 0 for the uint32_t
// getters and false for the bool ones.
template <class T>
T read_value(char const* function_name, T (*get)()) {
    return guarded_call(function_name, T{}, get);
}

// Filled once, at the first call, for the life of the process.
std::once_flag get_store_crash_video_flag;
// If the first read throws, std::call_once leaves the flag unset and the next call tries again.
// After one successful read, later changes to store_crash_video are not seen by this getter.
bool get_store_crash_video = false;

}  // namespace

// Every text getter passes its own exported name and the setting's get to read_text; the name is
// also what thread_text_copies::hold receives.
CVL_API char const* cvl_config_get_base_url(void) {
    return read_text("cvl_config_get_base_url", corvelin::base_url::get);
}
CVL_API char const* cvl_config_get_iam_url(void) {
    return read_text("cvl_config_get_iam_url", corvelin::iam_url::get);
}
CVL_API char const* cvl_config_get_release_json_url(void) {
    return read_text("cvl_config_get_release_json_url", corvelin::release_json_url::get);
}
CVL_API char const* cvl_config_get_game_version_id(void) {
    return read_text("cvl_config_get_game_version_id", corvelin::game_version_id::get);
}
CVL_API char const* cvl_config_get_build_id(void) {
    return read_text("cvl_config_get_build_id", corvelin::build_id::get);
}
CVL_API char const* cvl_config_get_project_id(void) {
    return read_text("cvl_config_get_project_id", corvelin::project_id::get);
}
CVL_API char const* cvl_config_get_api_key(void) {
    return read_text("cvl_config_get_api_key", corvelin::api_key::get);
}
CVL_API char const* cvl_config_get_config_path(void) {
    return read_text("cvl_config_get_config_path", corvelin::config_path::get);
}
CVL_API char const* cvl_config_get_crash_folder(void) {
    return read_text("cvl_config_get_crash_folder", corvelin::crash_folder::get);
}
CVL_API char const* cvl_config_get_crash_guid(void) {
    return read_text("cvl_config_get_crash_guid", corvelin::crash_guid::get);
}
CVL_API char const* cvl_config_get_profile_id(void) {
    return read_text("cvl_config_get_profile_id", corvelin::profile_id::get);
}
CVL_API char const* cvl_config_get_issue_reporter_hotkey(void) {
    return read_text("cvl_config_get_issue_reporter_hotkey", corvelin::issue_reporter_hotkey::get);
}
CVL_API char const* cvl_config_get_sdk_download_url(void) {
    return read_text("cvl_config_get_sdk_download_url", corvelin::download_url::get);
}
CVL_API char const* cvl_config_get_namespace(void) {
    return read_text("cvl_config_get_namespace", corvelin::namespace_::get);
}
CVL_API char const* cvl_config_get_subtitle_type(void) {
    return read_text("cvl_config_get_subtitle_type", corvelin::subtitle::get);
}
// These three settings are optional; an unset one reads as "".
CVL_API char const* cvl_config_get_iam_user_id(void) {
    return read_optional_text("cvl_config_get_iam_user_id", corvelin::iam_user_id::get);
}
CVL_API char const* cvl_config_get_playtest_id(void) {
    return read_optional_text("cvl_config_get_playtest_id", corvelin::playtest_id::get);
}
CVL_API char const* cvl_config_get_device_id(void) {
    return read_optional_text("cvl_config_get_device_id", corvelin::device_id::get);
}

// On failure these numeric getters answer 0 through read_value.
CVL_API uint32_t cvl_config_get_fps(void) { return read_value("cvl_config_get_fps", corvelin::fps::get); }
CVL_API uint32_t cvl_config_get_kps(void) { return read_value("cvl_config_get_kps", corvelin::kps::get); }
CVL_API uint32_t cvl_config_get_hitch_min_fps(void) {
    return read_value("cvl_config_get_hitch_min_fps", corvelin::hitch_min_fps::get);
}
CVL_API uint32_t cvl_config_get_hitch_min_duration_ms(void) {
    return read_value("cvl_config_get_hitch_min_duration_ms", corvelin::hitch_min_duration_ms::get);
}
CVL_API uint32_t cvl_config_get_total_second(void) {
    return read_value("cvl_config_get_total_second", corvelin::total_seconds::get);
}

// On failure these boolean getters answer false.
CVL_API bool cvl_config_get_store_dxdiag(void) {
    return read_value("cvl_config_get_store_dxdiag", corvelin::store_dxdiag::get);
}
CVL_API bool cvl_config_get_enable_cpu_profiling(void) {
    return read_value("cvl_config_get_enable_cpu_profiling", corvelin::enable_cpu_profiling::get);
}
CVL_API bool cvl_config_get_enable_gpu_profiling(void) {
    return read_value("cvl_config_get_enable_gpu_profiling", corvelin::enable_gpu_profiling::get);
}
CVL_API bool cvl_config_get_enable_memory_profiling(void) {
    return read_value("cvl_config_get_enable_memory_profiling", corvelin::enable_memory_profiling::get);
}
CVL_API bool cvl_config_get_enable_issue_reporter(void) {
    return read_value("cvl_config_get_enable_issue_reporter", corvelin::enable_issue_reporter::get);
}
CVL_API bool cvl_config_get_use_engine_to_capture_screenshot(void) {
    return read_value("cvl_config_get_use_engine_to_capture_screenshot",
                      corvelin::use_engine_to_capture_screenshot::get);
}
CVL_API bool cvl_config_get_include_log_in_issue_report(void) {
    return read_value("cvl_config_get_include_log_in_issue_report", corvelin::include_log_in_issue_report::get);
}
CVL_API bool cvl_config_get_enable_hitch_reporter(void) {
    return read_value("cvl_config_get_enable_hitch_reporter", corvelin::enable_hitch_reporter::get);
}
CVL_API bool cvl_config_get_enable_crash_reporter(void) {
    return read_value("cvl_config_get_enable_crash_reporter", corvelin::enable_crashreporter::get);
}
CVL_API bool cvl_config_get_is_running_as_server(void) {
    return read_value("cvl_config_get_is_running_as_server", corvelin::is_server::get);
}

// The cached answer is read on every call after the first; std::call_once keeps concurrent first
// calls from reading the setting twice.
CVL_API bool cvl_config_get_store_crash_video(void) {
    return guarded_call("cvl_config_get_store_crash_video", false, [] {
        std::call_once(get_store_crash_video_flag,
                       [] { get_store_crash_video = corvelin::store_crash_video::get(); });
        return get_store_crash_video;
    });
}

// There is no guarded_call wrapper. The result is true only when microprofile is on and at least
// one of the four kinds is enabled; for example microprofile on with cpu, gpu and battery off and
// memory on gives true. Because && short-circuits, when microprofile is off the other four
// settings are never read.
CVL_API bool cvl_config_get_enable_basic_profiling(void) {
    // Atomic loads only: nothing here can throw.
    return corvelin::enable_microprofile::get() &&
           (corvelin::enable_cpu_profiling::get() || corvelin::enable_gpu_profiling::get() ||
            corvelin::enable_memory_profiling::get() || corvelin::enable_battery_profiling::get());
}

// Plain text setters store the host's text as given, with null as "".
CVL_API cvl_error_code cvl_config_set_base_url(char const* text) {
    return store_text("cvl_config_set_base_url", corvelin::base_url::set, text);
}
CVL_API cvl_error_code cvl_config_set_iam_url(char const* text) {
    return store_text("cvl_config_set_iam_url", corvelin::iam_url::set, text);
}
CVL_API cvl_error_code cvl_config_set_game_version_id(char const* text) {
    return store_text("cvl_config_set_game_version_id", corvelin::game_version_id::set, text);
}
CVL_API cvl_error_code cvl_config_set_crash_guid(char const* text) {
    return store_text("cvl_config_set_crash_guid", corvelin::crash_guid::set, text);
}
CVL_API cvl_error_code cvl_config_set_release_json_url(char const* text) {
    return store_text("cvl_config_set_release_json_url", corvelin::release_json_url::set, text);
}
CVL_API cvl_error_code cvl_config_set_build_id(char const* text) {
    return store_text("cvl_config_set_build_id", corvelin::build_id::set, text);
}
CVL_API cvl_error_code cvl_config_set_project_id(char const* text) {
    return store_text("cvl_config_set_project_id", corvelin::project_id::set, text);
}
// The only setter shown that goes through store_secret_text, so the crash path knows about the key
// while it is being copied and stored.
CVL_API cvl_error_code cvl_config_set_api_key(char const* text) {
    return store_secret_text("cvl_config_set_api_key", corvelin::api_key::set,
                             corvelin::crash_secrets::host_text::api_key, text);
}
CVL_API cvl_error_code cvl_config_set_gpu_ver(char const* text) {
    return store_text("cvl_config_set_gpu_ver", corvelin::gpu_ver::set, text);
}
CVL_API cvl_error_code cvl_config_set_engine_version(char const* text) {
    return store_text("cvl_config_set_engine_version", corvelin::engine_version::set, text);
}
CVL_API cvl_error_code cvl_config_set_profile_id(char const* text) {
    return store_text("cvl_config_set_profile_id", corvelin::profile_id::set, text);
}
CVL_API cvl_error_code cvl_config_set_thirdparty_user_id(char const* text) {
    return store_text("cvl_config_set_thirdparty_user_id", corvelin::thirdparty_user_id::set, text);
}
CVL_API cvl_error_code cvl_config_set_thirdparty_display_name(char const* text) {
    return store_text("cvl_config_set_thirdparty_display_name", corvelin::thirdparty_display_name::set, text);
}
CVL_API cvl_error_code cvl_config_set_thirdparty_email_address(char const* text) {
    return store_text("cvl_config_set_thirdparty_email_address", corvelin::thirdparty_email_address::set, text);
}
CVL_API cvl_error_code cvl_config_set_thirdparty_quintavel_user_role(char const* text) {
    return store_text("cvl_config_set_thirdparty_quintavel_user_role",
                      corvelin::thirdparty_quintavel_user_role::set, text);
}
CVL_API cvl_error_code cvl_config_set_issue_reporter_hotkey(char const* text) {
    return store_text("cvl_config_set_issue_reporter_hotkey", corvelin::issue_reporter_hotkey::set, text);
}
CVL_API cvl_error_code cvl_config_set_sdk_download_url(char const* text) {
    return store_text("cvl_config_set_sdk_download_url", corvelin::download_url::set, text);
}
CVL_API cvl_error_code cvl_config_set_namespace(char const* text) {
    return store_text("cvl_config_set_namespace", corvelin::namespace_::set, text);
}
CVL_API cvl_error_code cvl_config_set_rendering_gpu_name(char const* text) {
    return store_text("cvl_config_set_rendering_gpu_name", corvelin::gpu_name::set, text);
}
CVL_API cvl_error_code cvl_config_set_engine(char const* text) {
    return store_text("cvl_config_set_engine", corvelin::engine_name::set, text);
}
CVL_API cvl_error_code cvl_config_set_thirdparty_platform(char const* text) {
    return store_text("cvl_config_set_thirdparty_platform", corvelin::thirdparty_platform_name::set, text);
}

// These setters store null as an engaged empty string, which the matching getters read back as "".
CVL_API cvl_error_code cvl_config_set_iam_user_id(char const* text) {
    return store_optional_text("cvl_config_set_iam_user_id", corvelin::iam_user_id::set, text);
}
CVL_API cvl_error_code cvl_config_set_playtest_id(char const* text) {
    return store_optional_text("cvl_config_set_playtest_id", corvelin::playtest_id::set, text);
}
CVL_API cvl_error_code cvl_config_set_device_id(char const* text) {
    return store_optional_text("cvl_config_set_device_id", corvelin::device_id::set, text);
}

// A captureless lambda converts to the function pointer that store_path expects.
CVL_API cvl_error_code cvl_config_set_crash_folder(char const* path) {
    // The crash path reads its own copy: it may not touch the settings.
    return store_path("cvl_config_set_crash_folder",
                      [](std::string text) {
                          // The folder is stored first and then read back with get, so the crash
                          // handler receives the stored value rather than the moved-from argument.
                          corvelin::crash_folder::set(std::move(text));
                          // Publishing runs inside guarded_call as well, so if it throws, the
                          // setting has already changed even though the call answers
                          // setter_failure.
                          corvelin::crash_handler::publish_side_file_folder(corvelin::crash_folder::get());
                      },
                      path);
}
// These paths are stored without an existence check.
CVL_API cvl_error_code cvl_config_set_config_path(char const* path) {
    return store_path("cvl_config_set_config_path", corvelin::config_path::set, path);
}
CVL_API cvl_error_code cvl_config_set_corvelin_helper_alternative_path(char const* path) {
    return store_path("cvl_config_set_corvelin_helper_alternative_path", corvelin::helper_alternative_path::set,
                      path);
}
CVL_API cvl_error_code cvl_config_set_log_source_file_path(char const* path) {
    return store_path("cvl_config_set_log_source_file_path", corvelin::log_source_path::set, path);
}
// Checked paths must name something that exists at the time of the call; otherwise the previous
// value stays and invalid_issue_reporter_path is returned.
CVL_API cvl_error_code cvl_config_set_corvelin_helper_path(char const* path) {
    return store_checked_path("cvl_config_set_corvelin_helper_path", corvelin::corvelin_helper_path::set, path);
}
CVL_API cvl_error_code cvl_config_set_corvelin_issue_reporter_path(char const* path) {
    return store_checked_path("cvl_config_set_corvelin_issue_reporter_path",
                              corvelin::corvelin_issue_reporter_path::set, path);
}

// Value setters skip guarded_call and always answer success.
CVL_API cvl_error_code cvl_config_set_pid(int32_t value) { return store_value(corvelin::pid::set, value); }
CVL_API cvl_error_code cvl_config_set_gpu_device_id(int32_t value) {
    return store_value(corvelin::gpu_device_id::set, value);
}
CVL_API cvl_error_code cvl_config_set_engine_major_version(int32_t value) {
    return store_value(corvelin::engine_major_version::set, value);
}
CVL_API cvl_error_code cvl_config_set_engine_minor_version(int32_t value) {
    return store_value(corvelin::engine_minor_version::set, value);
}
CVL_API cvl_error_code cvl_config_set_engine_patch_version(int32_t value) {
    return store_value(corvelin::engine_patch_version::set, value);
}

CVL_API cvl_error_code cvl_config_set_store_dxdiag(bool value) {
    return store_value(corvelin::store_dxdiag::set, value);
}
CVL_API cvl_error_code cvl_config_set_enable_sdk(bool value) { return store_value(corvelin::enable_sdk::set, value); }
CVL_API cvl_error_code cvl_config_set_enable_issue_reporter(bool value) {
    return store_value(corvelin::enable_issue_reporter::set, value);
}
CVL_API cvl_error_code cvl_config_set_use_engine_to_capture_screenshot(bool value) {
    return store_value(corvelin::use_engine_to_capture_screenshot::set, value);
}
CVL_API cvl_error_code cvl_config_set_include_log_in_issue_report(bool value) {
    return store_value(corvelin::include_log_in_issue_report::set, value);
}
CVL_API cvl_error_code cvl_config_set_is_using_editor(bool value) {
    return store_value(corvelin::using_editor::set, value);
}
CVL_API cvl_error_code cvl_config_set_is_running_as_server(bool value) {
    return store_value(corvelin::is_server::set, value);
}

// Answers success without reading or changing any setting.
CVL_API cvl_error_code cvl_import_default_config(void) { return error::success; }
