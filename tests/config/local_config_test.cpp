/*
 * Tests the local-config pins through the C interface. Each setter keeps the text it is given, and
 * that text decides whether the matching switch's local_config_value override holds a pinned bool
 * or is cleared. cvl_save_local_config writes the texts into local_config.ini under the temp
 * home's product folder, or under the named sub-folder, and cvl_load_local_config reads them back
 * into the same texts and pins. A key missing from a loaded file clears its pin. A missing file
 * keeps the pins as they were, while an unreadable one empties them.
 */
#include "corvelin/cvl_local_config.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "corvelin/cvl_config.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "support/temp_home.h"

namespace corvelin {
namespace {

using test::scratch_dir;
using test::temp_home;
using namespace std::chrono_literals;

// One text given to the store_dxdiag setter, and the pin it must leave behind.
struct pin_case {
    char const* text;
    std::optional<bool> pinned;  // none: the switch follows its value
};

// The comparison is exact and case-sensitive. Only "0" pins false. Every other non-empty text pins
// true, even "false", "off", " 0", "00" and "WebConfig". Only "" and the exact "webconfig" leave
// the switch unpinned.
TEST(LocalConfigPins, OnlyZeroPinsOffAndEmptyOrWebconfigRemoveThePin) {
    std::vector<pin_case> const cases = {
        {"0", false},  {"1", true},          {"true", true}, {"false", true}, {"off", true},
        {" 0", true},  {"00", true},         {"", std::nullopt}, {"webconfig", std::nullopt},
        {"WebConfig", true},
    };
    for (auto const& c : cases) {
        // No text is refused: the setter answers 0 for each one, and the getter hands the text
        // back unchanged.
        EXPECT_EQ(cvl_local_config_set_store_dxdiag(c.text), 0) << c.text;
        EXPECT_STREQ(cvl_local_config_get_store_dxdiag(), c.text) << c.text;
        EXPECT_EQ(store_dxdiag::local_config_value.get(), c.pinned) << c.text;
    }
    // NULL counts as the empty text.
    cvl_local_config_set_enable_basic_profiling("1");
    // Setting "1" first makes the clear visible: nullptr must drop both the text and the pin.
    EXPECT_EQ(cvl_local_config_set_enable_basic_profiling(nullptr), 0);
    EXPECT_STREQ(cvl_local_config_get_enable_basic_profiling(), "");
    EXPECT_FALSE(enable_microprofile::local_config_value.get().has_value());
}

// Each setter must pin its own switch and no other. The checks for j > i hold only if all four
// pins are empty when the test begins.
TEST(LocalConfigPins, EachSetterReachesItsOwnSwitch) {
    struct setter_case {
        char const* name;
        cvl_error_code (*set)(char const*);
        char const* (*get)();
        // A reference to the live override, so each check reads the pin as it stands after the
        // latest setter call.
        settings::atomic_override<bool>& slot;
    };
    std::vector<setter_case> const cases = {
        {"crash", cvl_local_config_set_enable_crash_reporter, cvl_local_config_get_enable_crash_reporter,
         enable_crashreporter::local_config_value},
        {"dxdiag", cvl_local_config_set_store_dxdiag, cvl_local_config_get_store_dxdiag,
         store_dxdiag::local_config_value},
        {"video", cvl_local_config_set_store_crash_video, cvl_local_config_get_store_crash_video,
         store_crash_video::local_config_value},
        {"profiling", cvl_local_config_set_enable_basic_profiling, cvl_local_config_get_enable_basic_profiling,
         enable_microprofile::local_config_value},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].set("0"), 0);
        for (std::size_t j = 0; j < cases.size(); ++j) {
            // Example for i = 1 (dxdiag): crash and dxdiag are pinned and read back "0", while
            // video and profiling still read "" with no pin.
            EXPECT_EQ(cases[j].slot.get().has_value(), j <= i) << cases[i].name << " then " << cases[j].name;
            EXPECT_STREQ(cases[j].get(), j <= i ? "0" : "") << cases[j].name;
        }
    }
}

// The three bytes that a saved file starts with, as the expectations below show.
std::string const bom = "\xEF\xBB\xBF";

// Sets texts, saves them, changes every one, then loads, and checks that the file's texts and pins
// come back.
TEST(LocalConfigFile, SaveWritesThePinTextsAndLoadRestoresThem) {
    temp_home home;
    cvl_local_config_set_enable_crash_reporter("0");
    cvl_local_config_set_store_crash_video("webconfig");
    cvl_local_config_set_store_dxdiag("yes");
    // The hardware-information pin is loaded but never saved.
    enable_hardware_info_gathering::local_config_str.set("0");
    // The hardware pin is set through its text and value directly, since no C setter is used for
    // it here.
    enable_hardware_info_gathering::local_config_value.set(false);

    // In the saved layout, the dxdiag text "yes" goes under the crash section's
    // enable_full_hardware_info_gathering key. "webconfig" is written verbatim even though it sets
    // no pin, and the empty profiling text is written as an empty value. The hardware pin's "0"
    // does not appear.
    ASSERT_EQ(cvl_save_local_config("game/settings"), 0);
    auto const file = home.product_folder() / "game/settings/local_config.ini";
    EXPECT_EQ(scratch_dir::read_file(file), bom +
                                                "[crash]\n"
                                                "enable_crashreporter = 0\n"
                                                "enable_full_hardware_info_gathering = yes\n"
                                                "\n\n"
                                                "[recorder]\n"
                                                "store_video = webconfig\n"
                                                "\n\n"
                                                "[profiling]\n"
                                                "enable_microprofile = \n");

    // Change every pin, then load: the saved ones come back, and the file's
    // missing hardware key removes that pin.
    cvl_local_config_set_enable_crash_reporter("1");
    cvl_local_config_set_store_crash_video("0");
    cvl_local_config_set_store_dxdiag("");
    cvl_local_config_set_enable_basic_profiling("1");
    // After the load: "0" restores a false pin, "webconfig" comes back with no pin, and "yes" pins
    // true. The empty profiling value clears the "1" set just before. The hardware key, absent
    // from the file, clears both its text and its pin.
    ASSERT_EQ(cvl_load_local_config("game/settings"), 0);
    EXPECT_STREQ(cvl_local_config_get_enable_crash_reporter(), "0");
    EXPECT_EQ(enable_crashreporter::local_config_value.get(), std::optional<bool>(false));
    EXPECT_STREQ(cvl_local_config_get_store_crash_video(), "webconfig");
    EXPECT_FALSE(store_crash_video::local_config_value.get().has_value());
    EXPECT_STREQ(cvl_local_config_get_store_dxdiag(), "yes");
    EXPECT_EQ(store_dxdiag::local_config_value.get(), std::optional<bool>(true));
    EXPECT_STREQ(cvl_local_config_get_enable_basic_profiling(), "");
    EXPECT_FALSE(enable_microprofile::local_config_value.get().has_value());
    EXPECT_EQ(enable_hardware_info_gathering::local_config_str.get(), "");
    EXPECT_FALSE(enable_hardware_info_gathering::local_config_value.get().has_value());

    // Saving again rewrites the keys in place and keeps foreign content.
    scratch_dir::write_file(file, scratch_dir::read_file(file) + "\n[other]\nkept = yes\n");
    // The save after appending a foreign section must write the new dxdiag text "0" and keep the
    // [other] section intact.
    cvl_local_config_set_store_dxdiag("0");
    ASSERT_EQ(cvl_save_local_config("game/settings"), 0);
    std::string const saved = scratch_dir::read_file(file);
    EXPECT_NE(saved.find("enable_full_hardware_info_gathering = 0\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[other]\nkept = yes\n"), std::string::npos) << saved;
}

// Loading with an empty path reads local_config.ini in the product folder itself. The loaded "0"
// pin hides the value set to true. The file's enable_hardware_info_gathering key pins the hardware
// switch off. The dxdiag pin set to "1" is cleared because its key is missing.
TEST(LocalConfigFile, LoadReadsTheHardwareKeyAndAMissingKeyClearsItsPin) {
    temp_home home;
    std::filesystem::create_directories(home.product_folder());
    scratch_dir::write_file(home.product_folder() / "local_config.ini",
                            "[crash]\nenable_crashreporter = 0\nenable_hardware_info_gathering = 0\n");
    cvl_local_config_set_store_dxdiag("1");
    enable_crashreporter::set(true);

    ASSERT_EQ(cvl_load_local_config(""), 0);
    EXPECT_FALSE(cvl_config_get_enable_crash_reporter());
    EXPECT_FALSE(enable_hardware_info_gathering::get());
    EXPECT_EQ(enable_hardware_info_gathering::local_config_str.get(), "0");
    EXPECT_STREQ(cvl_local_config_get_store_dxdiag(), "");
    EXPECT_FALSE(store_dxdiag::local_config_value.get().has_value());
}

// In contrast with a missing key, a missing file still answers 0 and leaves every pin as the last
// load set it.
TEST(LocalConfigFile, AMissingFileKeepsThePinsOfTheLastLoad) {
    temp_home home;
    auto const file = home.product_folder() / "local_config.ini";
    std::filesystem::create_directories(home.product_folder());
    scratch_dir::write_file(file, "[profiling]\nenable_microprofile = 1\n");
    ASSERT_EQ(cvl_load_local_config(""), 0);
    std::filesystem::remove(file);
    ASSERT_EQ(cvl_load_local_config(""), 0);
    EXPECT_STREQ(cvl_local_config_get_enable_basic_profiling(), "1");
    EXPECT_EQ(enable_microprofile::local_config_value.get(), std::optional<bool>(true));
}

// Nothing but a small regular file is read: a FIFO would block the host's
// thread for ever, and a huge file would cost it memory and seconds.
TEST(LocalConfigFile, AFifoOrAnOversizedFileIsIgnoredWithAWarning) {
    struct odd_file_case {
        char const* name;
        std::function<void(std::filesystem::path const&)> make;
        char const* warning;
    };
    std::vector<odd_file_case> const cases{
        {"fifo", [](std::filesystem::path const& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "is not a regular file"},
        {"oversized",
         [](std::filesystem::path const& file) {
             // 3 << 20 is 3145728 zeros, three times the 1048576-byte limit named in the warning.
             scratch_dir::write_file(file, "[crash]\nenable_crashreporter = " + std::string(3 << 20, '0') + "\n");
         },
         "is larger than 1048576 bytes"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        temp_home home;
        auto const file = home.product_folder() / "local_config.ini";
        std::filesystem::create_directories(home.product_folder());
        c.make(file);
        // The pin is set to "1" first, so the check can tell that the ignored file emptied it.
        cvl_local_config_set_enable_crash_reporter("1");
        test::log_capture capture(CVL_LOG_WARNING);

        // The load runs on its own thread because opening a FIFO for reading blocks until a writer
        // appears. The 5 s wait turns a hang into a failure.
        auto loading = std::async(std::launch::async, [] { return cvl_load_local_config(""); });
        if (loading.wait_for(5s) != std::future_status::ready) {
            // Lets the blocked open go on, so the test ends with its failure.
            ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
            FAIL() << "loading the local configuration did not return";
        }
        EXPECT_EQ(loading.get(), 0);
        // An ignored file counts as unreadable: the pins are emptied, unlike with the missing file
        // above.
        EXPECT_STREQ(cvl_local_config_get_enable_crash_reporter(), "") << "read as an unreadable file";
        EXPECT_TRUE(capture.contains(c.warning));
    }
}

// Without HOME there is no product folder: load answers 57, save answers 56, and the crash text
// "0" set before survives both.
TEST(LocalConfigFile, WithoutAProductFolderNothingIsReadOrWritten) {
    ::unsetenv("HOME");
    cvl_local_config_set_enable_crash_reporter("0");
    EXPECT_EQ(cvl_load_local_config(""), 57);
    EXPECT_EQ(cvl_save_local_config(""), 56);
    EXPECT_STREQ(cvl_local_config_get_enable_crash_reporter(), "0");

    temp_home home;
    // With a home set, a null path is refused by both calls with 41 before any file is touched.
    EXPECT_EQ(cvl_load_local_config(nullptr), 41);
    EXPECT_EQ(cvl_save_local_config(nullptr), 41);
    // A sub-folder that cannot be made (a file is in its place).
    std::filesystem::create_directories(home.product_folder());
    scratch_dir::write_file(home.product_folder() / "blocked", "");
    // The save cannot create the sub-folder because a file stands at its name, and that answers
    // 56, the same as having no product folder.
    EXPECT_EQ(cvl_save_local_config("blocked"), 56);
}

}  // namespace
}  // namespace corvelin
