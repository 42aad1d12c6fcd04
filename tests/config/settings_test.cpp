/*
 * Checks the settings model. Each setting is a namespace with get and set over a stored value,
 * plus a local_config_value override that get answers instead while it is set. The tests cover the
 * starting defaults, the override's precedence over writes made before and after it, the
 * difference between an empty and an absent optional text, and reads made through get while the C
 * setters write from another thread.
 */
#include "config/settings.h"

#include "corvelin/cvl_config.h"
#include "corvelin/cvl_local_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace corvelin {
namespace {

// get is wrapped in std::function so that every text setting's getter fits in one table.
struct text_case {
    char const* key;
    std::function<std::string()> get;
    std::string expected;
};

// Every text starts empty except subtitle, which starts at "key_name". The three optional texts
// start with no value at all.
TEST(SettingsModel, TextsStartAtTheirDefaults) {
    std::vector<text_case> const cases = {
        {"session_id", session_id::get, ""},
        {"base_url", base_url::get, ""},
        {"namespace_", namespace_::get, ""},
        {"api_key", api_key::get, ""},
        {"game_version_id", game_version_id::get, ""},
        {"build_id", build_id::get, ""},
        {"profile_id", profile_id::get, ""},
        {"iam_url", iam_url::get, ""},
        {"release_json_url", release_json_url::get, ""},
        {"download_url", download_url::get, ""},
        {"project_id", project_id::get, ""},
        {"crash_guid", crash_guid::get, ""},
        {"engine_name", engine_name::get, ""},
        {"engine_version", engine_version::get, ""},
        {"gpu_name", gpu_name::get, ""},
        {"gpu_ver", gpu_ver::get, ""},
        {"platform_sdk_version", platform_sdk_version::get, ""},
        {"playstation_user_id", playstation_user_id::get, ""},
        {"gdk_user_gamertag", gdk_user_gamertag::get, ""},
        {"subtitle", subtitle::get, "key_name"},
        {"crash_folder", crash_folder::get, ""},
        {"config_path", config_path::get, ""},
        {"temp_dir", temp_dir::get, ""},
        {"corvelin_helper_path", corvelin_helper_path::get, ""},
        {"helper_alternative_path", helper_alternative_path::get, ""},
        {"log_source_path", log_source_path::get, ""},
        {"corvelin_issue_reporter_path", corvelin_issue_reporter_path::get, ""},
        {"issue_reporter_hotkey", issue_reporter_hotkey::get, ""},
        {"thirdparty_platform_name", thirdparty_platform_name::get, ""},
        {"thirdparty_user_id", thirdparty_user_id::get, ""},
        {"thirdparty_display_name", thirdparty_display_name::get, ""},
        {"thirdparty_email_address", thirdparty_email_address::get, ""},
        {"thirdparty_quintavel_user_role", thirdparty_quintavel_user_role::get, ""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.get(), c.expected) << c.key;
    }
    EXPECT_FALSE(iam_user_id::get().has_value());
    EXPECT_FALSE(device_id::get().has_value());
    EXPECT_FALSE(playtest_id::get().has_value());
}

// The expected values are widened to int64 so that switches (true as 1) and 32-bit numbers compare
// in a single table.
struct number_case {
    char const* key;
    std::function<std::int64_t()> get;
    std::int64_t expected;
};

TEST(SettingsModel, SwitchesAndNumbersStartAtTheirDefaults) {
    std::vector<number_case> const cases = {
        {"fps", fps::get, 5},
        {"kps", kps::get, 10},
        {"total_seconds", total_seconds::get, 10},
        {"store_crash_video", store_crash_video::get, 1},
        {"enable_sdk", enable_sdk::get, 1},
        {"enable_hardware_info_gathering", enable_hardware_info_gathering::get, 1},
        {"include_log_in_issue_report", include_log_in_issue_report::get, 1},
        {"using_editor", using_editor::get, 1},
        {"grph_api", [] { return static_cast<std::int64_t>(grph_api::get()); }, 5},
        {"hitch_min_fps", hitch_min_fps::get, 10},
        {"hitch_min_duration_ms", hitch_min_duration_ms::get, 500},
        {"hitch_cooldown_ms", hitch_cooldown_ms::get, 5000},
        {"hitch_startup_grace_ms", hitch_startup_grace_ms::get, 2000},
        {"is_server", is_server::get, 0},
        {"enable_microprofile", enable_microprofile::get, 0},
        {"enable_crashreporter", enable_crashreporter::get, 0},
        {"store_dxdiag", store_dxdiag::get, 0},
        {"enable_cpu_profiling", enable_cpu_profiling::get, 0},
        {"enable_gpu_profiling", enable_gpu_profiling::get, 0},
        {"enable_memory_profiling", enable_memory_profiling::get, 0},
        {"enable_battery_profiling", enable_battery_profiling::get, 0},
        {"enable_issue_reporter", enable_issue_reporter::get, 0},
        {"use_engine_to_capture_screenshot", use_engine_to_capture_screenshot::get, 0},
        {"enable_hitch_reporter", enable_hitch_reporter::get, 0},
        {"pid", pid::get, 0},
        {"gpu_device_id", gpu_device_id::get, 0},
        {"engine_major_version", engine_major_version::get, 0},
        {"engine_minor_version", engine_minor_version::get, 0},
        {"engine_patch_version", engine_patch_version::get, 0},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.get(), c.expected) << c.key;
    }
    // The default_val constants must agree with the values the getters start at.
    EXPECT_EQ(fps::default_val, 5u);
    EXPECT_EQ(kps::default_val, 10u);
    EXPECT_EQ(total_seconds::default_val, 10u);
    EXPECT_TRUE(store_crash_video::default_val);
    EXPECT_STREQ(subtitle::default_val, "key_name");
}

TEST(SettingsModel, OverrideHidesWritesUntilClearedThenTheLastWriteShows) {
    enable_crashreporter::local_config_value.set(false);
    enable_crashreporter::set(true);
    EXPECT_FALSE(enable_crashreporter::get());
    enable_crashreporter::local_config_value.clear();
    EXPECT_TRUE(enable_crashreporter::get());

    fps::local_config_value.set(0);
    fps::set(42);
    EXPECT_EQ(fps::get(), 0u);
    fps::local_config_value.clear();
    EXPECT_EQ(fps::get(), 42u);

    base_url::set("https://value");
    base_url::local_config_value.set("https://pinned");
    EXPECT_EQ(base_url::get(), "https://pinned");
    base_url::set("https://later");
    EXPECT_EQ(base_url::get(), "https://pinned");
    base_url::local_config_value.clear();
    EXPECT_EQ(base_url::get(), "https://later");

    // An override that holds no text still hides the value.
    playtest_id::set("playtest");
    // An override set to nullopt still counts as set, so get answers "no value" instead of
    // "playtest".
    playtest_id::local_config_value.set(std::nullopt);
    EXPECT_FALSE(playtest_id::get().has_value());
    playtest_id::local_config_value.clear();
    EXPECT_EQ(playtest_id::get(), std::optional<std::string>("playtest"));
}

// An empty string is a value, distinct from nullopt, which clears it.
TEST(SettingsModel, OptionalTextSetToEmptyHoldsAValue) {
    iam_user_id::set(std::string());
    EXPECT_EQ(iam_user_id::get(), std::optional<std::string>(""));
    iam_user_id::set(std::nullopt);
    EXPECT_FALSE(iam_user_id::get().has_value());
}

// The host writes through the interface while library threads read: readers
// must never see a torn text or a pinned switch without its value.
TEST(SettingsModel, ConcurrentReadersNeverSeeTornValues) {
    constexpr int writes = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread writer([&] {
        for (int i = 0; i < writes; ++i) {
            // Every value is one repeated letter, so a torn read shows as a mix.
            std::string const text(static_cast<std::size_t>(1 + i % 97), static_cast<char>('a' + i % 26));
            cvl_config_set_api_key(text.c_str());
            cvl_config_set_namespace(text.c_str());
            // Every third pass clears the playtest ID, so readers also see no value, which
            // value_or maps to "".
            if (i % 3 == 0) {
                playtest_id::set(std::nullopt);
            } else {
                cvl_config_set_playtest_id(text.c_str());
            }
            cvl_config_set_enable_sdk(i % 2 == 0);
            // The dxdiag pin flips each pass, so readers call get while the override changes.
            cvl_local_config_set_store_dxdiag(i % 2 == 0 ? "0" : "1");
            fps::set(static_cast<std::uint32_t>(i));
        }
        done = true;
    });
    auto uniform = [](std::string const& text) {
        // An empty text counts as uniform, because find_first_not_of on an empty string always
        // gives npos.
        return text.find_first_not_of(text.empty() ? 'x' : text[0]) == std::string::npos;
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            // Each reader stops after as many reads as there are writes, or earlier once the
            // writer is done.
            for (int i = 0; i < writes && !done; ++i) {
                if (!uniform(api_key::get()) || !uniform(namespace_::get()) ||
                    !uniform(playtest_id::get().value_or(""))) {
                    ++bad;
                }
                (void)enable_sdk::get();
                (void)store_dxdiag::get();
                (void)fps::get();
            }
        });
    }
    writer.join();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace corvelin
