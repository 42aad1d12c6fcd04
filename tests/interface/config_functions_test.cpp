/*
 * Checks the configuration C interface against the settings it writes. It covers the defaults on a
 * fresh library and round trips for texts, numbers and switches. It also covers the error and the
 * kept value when a checked path is missing, local-configuration pins that hide writes, the
 * store-crash-video answer fixed at its first call, the rule for basic profiling, and an import
 * that changes nothing. All tests share the process-wide settings. Several expect state that no
 * earlier test touched: the defaults, an unset iam_user_id and no earlier store-crash-video read.
 */
#include "corvelin/cvl_config.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "corvelin/cvl_local_config.h"
#include "support/scratch_dir.h"

namespace corvelin {
namespace {

// Expects a library whose settings nothing earlier in the process has changed; later tests here
// set many of them.
TEST(ConfigGetters, AnswerTheDefaultsOnAFreshLibrary) {
    struct text_getter {
        char const* name;
        char const* (*get)();
        char const* expected;
    };
    // subtitle_type is the only text with a non-empty default.
    std::vector<text_getter> const texts = {
        {"base_url", cvl_config_get_base_url, ""},
        {"iam_url", cvl_config_get_iam_url, ""},
        {"release_json_url", cvl_config_get_release_json_url, ""},
        {"game_version_id", cvl_config_get_game_version_id, ""},
        {"build_id", cvl_config_get_build_id, ""},
        {"project_id", cvl_config_get_project_id, ""},
        {"api_key", cvl_config_get_api_key, ""},
        {"config_path", cvl_config_get_config_path, ""},
        {"crash_folder", cvl_config_get_crash_folder, ""},
        {"crash_guid", cvl_config_get_crash_guid, ""},
        {"profile_id", cvl_config_get_profile_id, ""},
        {"issue_reporter_hotkey", cvl_config_get_issue_reporter_hotkey, ""},
        {"sdk_download_url", cvl_config_get_sdk_download_url, ""},
        {"namespace", cvl_config_get_namespace, ""},
        {"subtitle_type", cvl_config_get_subtitle_type, "key_name"},
        {"iam_user_id", cvl_config_get_iam_user_id, ""},
        {"playtest_id", cvl_config_get_playtest_id, ""},
        {"device_id", cvl_config_get_device_id, ""},
    };
    for (auto const& getter : texts) {
        char const* const text = getter.get();
        // A null text stops the whole test, since ASSERT returns from the test body, before
        // EXPECT_STREQ compares it.
        ASSERT_NE(text, nullptr) << getter.name;
        EXPECT_STREQ(text, getter.expected) << getter.name;
    }

    struct number_getter {
        char const* name;
        std::uint32_t (*get)();
        std::uint32_t expected;
    };
    std::vector<number_getter> const numbers = {
        {"fps", cvl_config_get_fps, 5},
        {"kps", cvl_config_get_kps, 10},
        {"hitch_min_fps", cvl_config_get_hitch_min_fps, 10},
        {"hitch_min_duration_ms", cvl_config_get_hitch_min_duration_ms, 500},
        {"total_second", cvl_config_get_total_second, 10},
    };
    for (auto const& getter : numbers) {
        EXPECT_EQ(getter.get(), getter.expected) << getter.name;
    }

    struct switch_getter {
        char const* name;
        bool (*get)();
        bool expected;
    };
    // Only include_log_in_issue_report and store_crash_video default to true.
    std::vector<switch_getter> const switches = {
        {"store_dxdiag", cvl_config_get_store_dxdiag, false},
        {"enable_cpu_profiling", cvl_config_get_enable_cpu_profiling, false},
        {"enable_gpu_profiling", cvl_config_get_enable_gpu_profiling, false},
        {"enable_memory_profiling", cvl_config_get_enable_memory_profiling, false},
        {"enable_issue_reporter", cvl_config_get_enable_issue_reporter, false},
        {"use_engine_to_capture_screenshot", cvl_config_get_use_engine_to_capture_screenshot, false},
        {"include_log_in_issue_report", cvl_config_get_include_log_in_issue_report, true},
        {"enable_hitch_reporter", cvl_config_get_enable_hitch_reporter, false},
        {"enable_crash_reporter", cvl_config_get_enable_crash_reporter, false},
        {"is_running_as_server", cvl_config_get_is_running_as_server, false},
        {"store_crash_video", cvl_config_get_store_crash_video, true},
        {"enable_basic_profiling", cvl_config_get_enable_basic_profiling, false},
    };
    for (auto const& getter : switches) {
        EXPECT_EQ(getter.get(), getter.expected) << getter.name;
    }
}

struct text_setter_case {
    char const* name;
    cvl_error_code (*set)(char const*);
    // A std::function lets one table mix interface getters returning char const* with setting
    // readers, as long as each result converts to std::string for the comparison.
    std::function<std::string()> read;
};

// Every text setter, each with the reader that shows its setting: the
// interface getter where there is one, else the setting itself.
std::vector<text_setter_case> text_setters() {
    // Where no interface getter is listed, the round trip reads the setting's own get, so it
    // checks the stored value but not a getter.
    return {
        {"base_url", cvl_config_set_base_url, cvl_config_get_base_url},
        {"iam_url", cvl_config_set_iam_url, cvl_config_get_iam_url},
        {"game_version_id", cvl_config_set_game_version_id, cvl_config_get_game_version_id},
        {"crash_guid", cvl_config_set_crash_guid, cvl_config_get_crash_guid},
        {"release_json_url", cvl_config_set_release_json_url, cvl_config_get_release_json_url},
        {"build_id", cvl_config_set_build_id, cvl_config_get_build_id},
        {"project_id", cvl_config_set_project_id, cvl_config_get_project_id},
        {"api_key", cvl_config_set_api_key, cvl_config_get_api_key},
        {"gpu_ver", cvl_config_set_gpu_ver, gpu_ver::get},
        {"engine_version", cvl_config_set_engine_version, engine_version::get},
        {"profile_id", cvl_config_set_profile_id, cvl_config_get_profile_id},
        {"thirdparty_user_id", cvl_config_set_thirdparty_user_id, thirdparty_user_id::get},
        {"thirdparty_display_name", cvl_config_set_thirdparty_display_name, thirdparty_display_name::get},
        {"thirdparty_email_address", cvl_config_set_thirdparty_email_address, thirdparty_email_address::get},
        {"thirdparty_quintavel_user_role", cvl_config_set_thirdparty_quintavel_user_role,
         thirdparty_quintavel_user_role::get},
        {"issue_reporter_hotkey", cvl_config_set_issue_reporter_hotkey, cvl_config_get_issue_reporter_hotkey},
        {"sdk_download_url", cvl_config_set_sdk_download_url, cvl_config_get_sdk_download_url},
        {"namespace", cvl_config_set_namespace, cvl_config_get_namespace},
        {"rendering_gpu_name", cvl_config_set_rendering_gpu_name, gpu_name::get},
        {"engine", cvl_config_set_engine, engine_name::get},
        {"thirdparty_platform", cvl_config_set_thirdparty_platform, thirdparty_platform_name::get},
        {"iam_user_id", cvl_config_set_iam_user_id, cvl_config_get_iam_user_id},
        {"playtest_id", cvl_config_set_playtest_id, cvl_config_get_playtest_id},
        {"device_id", cvl_config_set_device_id, cvl_config_get_device_id},
        {"crash_folder", cvl_config_set_crash_folder, cvl_config_get_crash_folder},
        {"config_path", cvl_config_set_config_path, cvl_config_get_config_path},
        {"corvelin_helper_alternative_path", cvl_config_set_corvelin_helper_alternative_path,
         helper_alternative_path::get},
        {"log_source_file_path", cvl_config_set_log_source_file_path, log_source_path::get},
    };
}

TEST(ConfigSetters, TextsRoundTripAndNullStoresTheEmptyText) {
    for (auto const& setter : text_setters()) {
        // Each value differs per setter, so a setter writing another setter's setting would fail.
        // Each also ends in two bytes outside ASCII that must come back unchanged.
        std::string const text = std::string("/value/of/") + setter.name + " \xC3\xA9";
        EXPECT_EQ(setter.set(text.c_str()), 0) << setter.name;
        EXPECT_EQ(setter.read(), text) << setter.name;
        // Null is accepted with 0 and then reads back as the empty text, not the previous value.
        EXPECT_EQ(setter.set(nullptr), 0) << setter.name;
        EXPECT_EQ(setter.read(), "") << setter.name;
    }
}

TEST(ConfigSetters, AnOptionalTextSetEmptyOrNullHoldsTheEmptyText) {
    // Holds only while iam_user_id has not been set in this process; the round-trip test above
    // sets it.
    EXPECT_FALSE(iam_user_id::get().has_value());
    EXPECT_EQ(cvl_config_set_iam_user_id(""), 0);
    // The empty text is stored as a present value, so the optional tells unset from empty, while
    // the interface getter answers the empty text for both.
    EXPECT_EQ(iam_user_id::get(), std::optional<std::string>(""));
    EXPECT_STREQ(cvl_config_get_iam_user_id(), "");
    // Null behaves like the empty text: the setting becomes present and empty.
    EXPECT_EQ(cvl_config_set_device_id(nullptr), 0);
    EXPECT_EQ(device_id::get(), std::optional<std::string>(""));
}

TEST(ConfigSetters, NumbersAndSwitchesAreStoredUnchanged) {
    struct number_case {
        char const* name;
        cvl_error_code (*set)(int32_t);
        std::int32_t (*read)();
    };
    std::vector<number_case> const numbers = {
        {"pid", cvl_config_set_pid, pid::get},
        {"gpu_device_id", cvl_config_set_gpu_device_id, gpu_device_id::get},
        {"engine_major_version", cvl_config_set_engine_major_version, engine_major_version::get},
        {"engine_minor_version", cvl_config_set_engine_minor_version, engine_minor_version::get},
        {"engine_patch_version", cvl_config_set_engine_patch_version, engine_patch_version::get},
    };
    for (auto const& number : numbers) {
        // The extremes show that values pass through with no clamping or sign change.
        for (std::int32_t value : {INT32_MIN, -1, 7, INT32_MAX}) {
            EXPECT_EQ(number.set(value), 0) << number.name;
            EXPECT_EQ(number.read(), value) << number.name;
        }
    }

    struct switch_case {
        char const* name;
        cvl_error_code (*set)(bool);
        std::function<bool()> read;
    };
    // enable_sdk and is_using_editor are read from their settings, having no interface getter in
    // this table.
    std::vector<switch_case> const switches = {
        {"store_dxdiag", cvl_config_set_store_dxdiag, cvl_config_get_store_dxdiag},
        {"enable_sdk", cvl_config_set_enable_sdk, enable_sdk::get},
        {"enable_issue_reporter", cvl_config_set_enable_issue_reporter, cvl_config_get_enable_issue_reporter},
        {"use_engine_to_capture_screenshot", cvl_config_set_use_engine_to_capture_screenshot,
         cvl_config_get_use_engine_to_capture_screenshot},
        {"include_log_in_issue_report", cvl_config_set_include_log_in_issue_report,
         cvl_config_get_include_log_in_issue_report},
        {"is_using_editor", cvl_config_set_is_using_editor, using_editor::get},
        {"is_running_as_server", cvl_config_set_is_running_as_server, cvl_config_get_is_running_as_server},
    };
    for (auto const& entry : switches) {
        // The order true, false, true covers both changes, so a setter that only ever sets or only
        // ever clears fails.
        for (bool value : {true, false, true}) {
            EXPECT_EQ(entry.set(value), 0) << entry.name;
            EXPECT_EQ(entry.read(), value) << entry.name;
        }
    }
}

TEST(ConfigSetters, CheckedPathsMustExistAndAMissingOneKeepsThePreviousText) {
    test::scratch_dir dir;
    // A regular file and the directory both count as existing paths; a missing path, null and the
    // empty text do not.
    std::string const file = dir / "helper.bin";
    test::scratch_dir::write_file(file, "x");
    std::string const missing = dir / "missing";

    struct checked_case {
        char const* name;
        cvl_error_code (*set)(char const*);
        std::string (*read)();
    };
    for (auto const& entry : std::vector<checked_case>{
             {"corvelin_helper_path", cvl_config_set_corvelin_helper_path, corvelin_helper_path::get},
             {"corvelin_issue_reporter_path", cvl_config_set_corvelin_issue_reporter_path,
              corvelin_issue_reporter_path::get},
         }) {
        EXPECT_EQ(entry.set(dir.path().c_str()), 0) << entry.name;
        // The stored text is the generic form of the path, with forward slashes.
        EXPECT_EQ(entry.read(), dir.path().generic_string()) << entry.name;
        // A failing set returns 53 and leaves the directory stored, as the read below checks.
        EXPECT_EQ(entry.set(missing.c_str()), 53) << entry.name;
        EXPECT_EQ(entry.set(nullptr), 53) << entry.name;
        EXPECT_EQ(entry.set(""), 53) << entry.name;
        EXPECT_EQ(entry.read(), dir.path().generic_string()) << entry.name;
        // Replacing the directory with the file shows that rejected sets did not lock the setting.
        EXPECT_EQ(entry.set(file.c_str()), 0) << entry.name;
        EXPECT_EQ(entry.read(), file) << entry.name;
    }
}

// The five switches that the local configuration can pin: while a pin
// stands, writes to the value stay hidden; removing the pin shows the last
// write.
TEST(ConfigOverrides, APinHidesValueWritesUntilItIsRemoved) {
    struct pinned_case {
        char const* name;
        std::function<void(char const*)> pin;
        void (*write)(bool);
        std::function<bool()> read;
    };
    // Pins enable_hardware_info_gathering through its override slot directly: "webconfig" clears
    // the pin, "0" pins false and any other text pins true.
    auto const direct_pin = [](settings::atomic_override<bool>& slot) {
        return [&slot](char const* text) {
            std::string const pin = text;
            if (pin == "webconfig") {
                slot.clear();
            } else {
                slot.set(pin != "0");
            }
        };
    };
    // store_dxdiag is written through the interface setter, wrapped to drop its error code so it
    // fits void(bool).
    std::vector<pinned_case> const cases = {
        {"enable_crashreporter", cvl_local_config_set_enable_crash_reporter, enable_crashreporter::set,
         cvl_config_get_enable_crash_reporter},
        {"store_dxdiag", cvl_local_config_set_store_dxdiag, [](bool v) { cvl_config_set_store_dxdiag(v); },
         cvl_config_get_store_dxdiag},
        {"store_crash_video", cvl_local_config_set_store_crash_video, store_crash_video::set,
         store_crash_video::get},
        {"enable_microprofile", cvl_local_config_set_enable_basic_profiling, enable_microprofile::set,
         enable_microprofile::get},
        {"enable_hardware_info_gathering", direct_pin(enable_hardware_info_gathering::local_config_value),
         enable_hardware_info_gathering::set, enable_hardware_info_gathering::get},
    };
    for (auto const& entry : cases) {
        // Trace: pinned to 0, writing true still reads false, and clearing the pin shows true, the
        // last write. Then pinned to 1, writing false reads true; after writes of true and false,
        // clearing shows false.
        entry.pin("0");
        entry.write(true);
        EXPECT_FALSE(entry.read()) << entry.name;
        entry.pin("webconfig");
        EXPECT_TRUE(entry.read()) << entry.name;

        entry.pin("1");
        entry.write(false);
        EXPECT_TRUE(entry.read()) << entry.name;
        entry.write(true);
        entry.write(false);
        entry.pin("webconfig");
        EXPECT_FALSE(entry.read()) << entry.name;
    }
}

TEST(ConfigStoreCrashVideo, TheAnswerIsFixedAtTheFirstCall) {
    // The first read in the process answers the default true and fixes it, so the pin and the
    // write after it change the setting but not this answer. This holds only if nothing earlier in
    // the process called this getter, and the next test needs the same.
    EXPECT_TRUE(cvl_config_get_store_crash_video());
    cvl_local_config_set_store_crash_video("0");
    store_crash_video::set(false);
    EXPECT_FALSE(store_crash_video::get());
    EXPECT_TRUE(cvl_config_get_store_crash_video());
}

TEST(ConfigStoreCrashVideo, AFirstCallAfterAPinAnswersThePin) {
    // The pin comes before the first read, so false is fixed, and clearing the pin afterwards does
    // not change it.
    cvl_local_config_set_store_crash_video("0");
    EXPECT_FALSE(cvl_config_get_store_crash_video());
    cvl_local_config_set_store_crash_video("webconfig");
    EXPECT_FALSE(cvl_config_get_store_crash_video());
}

TEST(ConfigBasicProfiling, NeedsTheMicroprofileSwitchAndOneProfilingSwitch) {
    std::vector<void (*)(bool)> const profiling = {enable_cpu_profiling::set, enable_gpu_profiling::set,
                                                   enable_memory_profiling::set, enable_battery_profiling::set};
    // For each micro-profile value, each profiling switch alone is turned on and off again. The
    // answer therefore equals the micro-profile switch whenever exactly one profiling switch is
    // on.
    for (bool microprofile : {false, true}) {
        enable_microprofile::set(microprofile);
        for (auto set_one : profiling) {
            set_one(true);
            EXPECT_EQ(cvl_config_get_enable_basic_profiling(), microprofile);
            set_one(false);
        }
        // With every profiling switch off the answer is false, whatever the micro-profile switch.
        EXPECT_FALSE(cvl_config_get_enable_basic_profiling());
    }
    // A pin on the micro-profile switch decides through the reader rule.
    enable_gpu_profiling::set(true);
    cvl_local_config_set_enable_basic_profiling("1");
    EXPECT_TRUE(cvl_config_get_enable_basic_profiling());
}

TEST(ConfigImport, ChangesNothing) {
    cvl_config_set_base_url("https://kept");
    // Import returns 0 and leaves both a value written before it and the fps default of 5 in
    // place.
    EXPECT_EQ(cvl_import_default_config(), 0);
    EXPECT_STREQ(cvl_config_get_base_url(), "https://kept");
    EXPECT_EQ(cvl_config_get_fps(), 5u);
}

}  // namespace
}  // namespace corvelin
