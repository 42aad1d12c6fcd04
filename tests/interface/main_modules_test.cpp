/*
 * Tests the exported C interface around the main modules: what each wrapper answers before
 * cvl_initiate_main_modules and after shutdown, null arguments, a repeated start, graphics API
 * numbers, the device identifier fallback, hardware gathering and the host's compression hook. The
 * fixture shuts the modules down after every test, so modules started by one test do not carry
 * into the next. Tests that never start the modules rely on that, and expect_modules_missing pins
 * down the answers for that state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "diagnostics/crash_video.h"
#include "diagnostics/device_id.h"
#include "diagnostics/shared_mem.h"
#include "diagnostics/system_info.h"
#include "foundation/error.h"
#include "foundation/graphic_utils.h"
#include "foundation/singleton.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using corvelin::test::log_capture;
using corvelin::test::scratch_dir;
using corvelin::test::temp_home;
namespace error = corvelin::error;

// Every wrapper's answer while the main modules are missing.
void expect_modules_missing() {
    // One name with a count of 1, so the calls below fail only for the missing modules and not for
    // their arguments.
    char const* names[] = {"jump"};
    EXPECT_EQ(cvl_update_additional_info("k", "v"), error::missing_shared_memory_manager);
    EXPECT_EQ(cvl_delete_additional_info_field("k"), error::missing_shared_memory_manager);
    EXPECT_EQ(cvl_empty_additional_info(), error::missing_shared_memory_manager);
    // Even with no modules the getter hands out a non-null empty text, so a host can read it
    // without checking for null.
    char const* const value = cvl_get_additional_info_value("k");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(cvl_setup_key_input(names, 1), error::missing_shared_memory_manager);
    EXPECT_EQ(cvl_update_key_input(1, true), error::missing_shared_memory_manager);
    EXPECT_EQ(cvl_suspend_shared_mem(), error::missing_shared_memory_manager);
    EXPECT_EQ(cvl_continue_shared_mem(), error::missing_shared_memory_manager);
    EXPECT_EQ(cvl_stop_recording(), error::missing_shared_memory_manager);
    // Returns nothing; it is called only to show that it may run with no modules.
    cvl_notify_change_game_resolution();
    // With no shared memory manager there is no crash copy of the additional info at all.
    EXPECT_EQ(corvelin::shared_mem::additional_info_for_crash().data, nullptr);
}

class MainModules : public ::testing::Test {
protected:
    // Runs after every test, including those that never started anything; the first test shows
    // that shutting down with nothing started is allowed.
    void TearDown() override { cvl_shutdown_main_modules(); }

    // Tests write device_id and local_config.ini into its product_folder(), and the library reads
    // them from there.
    temp_home home;
};

TEST_F(MainModules, WrappersAnswerForMissingModulesBeforeStartAndAfterShutdown) {
    expect_modules_missing();
    cvl_shutdown_main_modules();  // nothing started is fine

    ASSERT_EQ(cvl_initiate_main_modules(4), error::success);
    EXPECT_EQ(cvl_update_additional_info("k", "v"), error::success);
    EXPECT_STREQ(cvl_get_additional_info_value("k"), "v");
    EXPECT_EQ(cvl_delete_additional_info_field("absent"), error::success);
    // 300 names with a count of 300: the wrapper keeps fewer than that and still reports success.
    std::vector<char const*> const names(300, "jump");
    EXPECT_EQ(cvl_setup_key_input(names.data(), names.size()), error::success)
        << "the count is cut, the names all passed";
    // A null name array with a non-zero count is accepted as well.
    EXPECT_EQ(cvl_setup_key_input(nullptr, 3), error::success);
    EXPECT_EQ(cvl_update_key_input(7, false), error::success);
    EXPECT_EQ(cvl_suspend_shared_mem(), error::success);
    EXPECT_EQ(cvl_continue_shared_mem(), error::success);
    EXPECT_EQ(cvl_empty_additional_info(), error::success);

    cvl_shutdown_main_modules();
    expect_modules_missing();
    // Shutdown also destroys the device identifier singleton.
    EXPECT_EQ(corvelin::singleton<corvelin::device_idz::unix_impl>::get(), nullptr);
}

TEST_F(MainModules, NullTextsChangeNothing) {
    ASSERT_EQ(cvl_initiate_main_modules(4), error::success);
    ASSERT_EQ(cvl_update_additional_info("map", "harbour"), error::success);
    // A null key or value is refused with null_argument and leaves the stored "map" entry
    // untouched.
    EXPECT_EQ(cvl_update_additional_info(nullptr, "x"), error::null_argument);
    EXPECT_EQ(cvl_update_additional_info("map", nullptr), error::null_argument);
    EXPECT_EQ(cvl_delete_additional_info_field(nullptr), error::null_argument);
    EXPECT_STREQ(cvl_get_additional_info_value(nullptr), "");
    EXPECT_STREQ(cvl_get_additional_info_value("map"), "harbour");
    auto const crash_copy = corvelin::shared_mem::additional_info_for_crash();
    // The crash copy is a JSON object built from the stored pairs; one pair gives
    // {"map":"harbour"}.
    EXPECT_EQ(std::string(crash_copy.data, crash_copy.size), R"({"map":"harbour"})");
}

// A second start returns the same singleton pointers and keeps the stored info, yet still takes
// the new graphics API (here 0, then 7).
TEST_F(MainModules, ASecondStartKeepsTheFirstModules) {
    ASSERT_EQ(cvl_initiate_main_modules(0), error::success);
    auto const shared_memory = corvelin::singleton<corvelin::shared_mem::unix_impl>::get();
    auto const device_id = corvelin::singleton<corvelin::device_idz::unix_impl>::get();
    ASSERT_EQ(cvl_update_additional_info("kept", "yes"), error::success);
    ASSERT_EQ(cvl_initiate_main_modules(7), error::success);
    EXPECT_EQ(corvelin::singleton<corvelin::shared_mem::unix_impl>::get(), shared_memory);
    EXPECT_EQ(corvelin::singleton<corvelin::device_idz::unix_impl>::get(), device_id);
    EXPECT_STREQ(cvl_get_additional_info_value("kept"), "yes");
    EXPECT_EQ(corvelin::grph_api::get(), corvelin::graphics_api{7});
}

TEST_F(MainModules, StopRecordingForEveryGraphicsApi) {
    struct api_case {
        std::uint8_t api;
        cvl_error_code with_recorder;
        cvl_error_code without_recorder;
    };
    using recorder = corvelin::singleton<corvelin::crash_video::null_recorder>;
    // For APIs 0 and 1, destroying the recorder turns the answer from 0 into 4; for 2 to 5 and 200
    // the answer stays 0 either way. Each round starts the modules again before asking.
    for (auto const& c : {api_case{0, 0, 4}, api_case{1, 0, 4}, api_case{2, 0, 0}, api_case{3, 0, 0},
                          api_case{4, 0, 0}, api_case{5, 0, 0}, api_case{200, 0, 0}}) {
        ASSERT_EQ(cvl_initiate_main_modules(c.api), error::success);
        EXPECT_EQ(cvl_stop_recording(), c.with_recorder) << int(c.api);
        recorder::destroy();
        EXPECT_EQ(cvl_stop_recording(), c.without_recorder) << int(c.api);
    }
}

TEST_F(MainModules, GraphicsApiConstantsAreTheLibrarysOwnNumbers) {
    struct api_case {
        int constant;
        corvelin::graphics_api library_value;
        char const* renderer;
    };
    using api = corvelin::graphics_api;
    // Each public constant must equal the library's enum value, and starting with it must select
    // the matching renderer name.
    for (auto const& c : {api_case{CVL_GRAPHICS_API_DIRECTX11, api::directx11, "DirectX11"},
                          api_case{CVL_GRAPHICS_API_DIRECTX12, api::directx12, "DirectX12"},
                          api_case{CVL_GRAPHICS_API_OPENGLES2, api::opengles2, "OpenGLES 2"},
                          api_case{CVL_GRAPHICS_API_OPENGLES3, api::opengles3, "OpenGLES 3"},
                          api_case{CVL_GRAPHICS_API_VULKAN, api::vulkan, "Vulkan"}}) {
        SCOPED_TRACE(c.renderer);
        EXPECT_EQ(c.constant, static_cast<int>(c.library_value));
        ASSERT_EQ(cvl_initiate_main_modules(static_cast<std::uint8_t>(c.constant)), error::success);
        EXPECT_EQ(corvelin::graphic_utils::get_graph_api_str(corvelin::grph_api::get()), c.renderer);
    }
    // No API of the library's lies past the last constant.
    ASSERT_EQ(cvl_initiate_main_modules(CVL_GRAPHICS_API_VULKAN + 1), error::success);
    EXPECT_EQ(corvelin::graphic_utils::get_graph_api_str(corvelin::grph_api::get()), "Unknown");
}

// Covers APIs 0, 1 and 4; none of them writes the resolution-change line to the log.
TEST_F(MainModules, ResolutionChangesAreNeverBroadcast) {
    log_capture capture;
    for (std::uint8_t api : {0, 1, 4}) {
        ASSERT_EQ(cvl_initiate_main_modules(api), error::success);
        cvl_notify_change_game_resolution();
    }
    EXPECT_FALSE(capture.contains("Notify game resolution changed"));
}

// Fills all 512 bytes and leaves no terminator; the 512 'g' answer below shows the library
// terminates the text after the host's bytes.
void fill_without_terminator(char* buffer, size_t size) { std::memset(buffer, 'g', size); }
// Writes the buffer size it was given, so "studio-512" shows the library passes a 512-byte buffer.
void write_studio_id(char* buffer, size_t size) { std::snprintf(buffer, size, "studio-%zu", size); }

TEST_F(MainModules, DeviceIdFallsBackToTheHostsGenerator) {
    // Without the module no identifier comes from the library.
    log_capture capture;
    // Without modules, a null generator gives "" and leaves no stored identifier. The "default"
    // engine gives "" even with a generator, and a null engine name gives "".
    EXPECT_STREQ(cvl_generate_device_id("unreal", nullptr), "");
    EXPECT_FALSE(corvelin::device_id::get().has_value());
    EXPECT_STREQ(cvl_generate_device_id("unreal", write_studio_id), "studio-512");
    EXPECT_EQ(corvelin::device_id::get(), std::optional<std::string>("studio-512"));
    EXPECT_TRUE(capture.contains("Generating new DeviceID using unreal engine"));
    EXPECT_EQ(std::string(cvl_generate_device_id("unreal", fill_without_terminator)), std::string(512, 'g'));
    EXPECT_STREQ(cvl_generate_device_id("default", write_studio_id), "");
    EXPECT_TRUE(capture.contains("Generating new DeviceID using Corvelin Default"));
    EXPECT_STREQ(cvl_generate_device_id(nullptr, nullptr), "");
}

// With the module running, the cached file in the product folder wins over the host's generator.
TEST_F(MainModules, DeviceIdComesFromTheProductFolder) {
    ASSERT_EQ(cvl_initiate_main_modules(4), error::success);
    std::filesystem::create_directories(home.product_folder());
    scratch_dir::write_file(home.product_folder() / "device_id", "cached-device");
    EXPECT_STREQ(cvl_generate_device_id("unreal", write_studio_id), "cached-device");
    EXPECT_EQ(corvelin::device_id::get(), std::optional<std::string>("cached-device"));
}

TEST_F(MainModules, GatheringAndTheHostFacts) {
    // Before any gathering, the OS name is empty, and dumping fails with hardware_info_not_loaded
    // without creating the file.
    EXPECT_STREQ(cvl_info_get_os_name(), "");
    EXPECT_EQ(cvl_dump_device_info_to_file((home.path() / "early.txt").c_str()), error::hardware_info_not_loaded);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "early.txt"));

    // Static so that the callbacks can stay capture-free lambdas and still reach this state.
    static std::atomic<int> calls{0};
    static std::atomic<bool> on_host_thread{false};
    static std::thread::id host_thread;
    host_thread = std::this_thread::get_id();
    cvl_start_gather_device_info([] {
        on_host_thread.store(std::this_thread::get_id() == host_thread);
        ++calls;
    });
    // A second start while the first is pending is ignored: the count below ends at 1, not 2.
    cvl_start_gather_device_info([] { ++calls; });
    // Polls every 10 ms for at most 1000 rounds, about 10 seconds.
    for (int waited = 0; calls.load() == 0 && waited < 1000; ++waited) {
        std::this_thread::sleep_for(10ms);
    }
    cvl_shutdown_main_modules();
    EXPECT_EQ(calls.load(), 1);
    // The callback runs on a thread other than the caller's.
    EXPECT_FALSE(on_host_thread.load());
    EXPECT_STREQ(cvl_info_get_os_architecture(), "x86");
    // After gathering, each info getter returns the same text as the matching sys_info function.
    EXPECT_STREQ(cvl_info_get_os_name(), corvelin::sys_info::get_os_name());
    EXPECT_STREQ(cvl_info_get_os_version(), corvelin::sys_info::get_os_version());
    EXPECT_STREQ(cvl_info_get_host_user_name(), corvelin::sys_info::get_user_name());
    EXPECT_STREQ(cvl_info_get_computer_name(), corvelin::sys_info::get_computer_name());
    EXPECT_NE(std::string(cvl_info_get_os_name()), "");

    EXPECT_EQ(cvl_dump_device_info_to_file((home.path() / "report.txt").c_str()), error::success);
    log_capture capture;
    // A file in a folder that does not exist fails with hardware_report_write_failed, and the log
    // names the path and code 47.
    EXPECT_EQ(cvl_dump_device_info_to_file((home.path() / "absent/report.txt").c_str()),
              error::hardware_report_write_failed);
    EXPECT_TRUE(capture.contains("Failure to dump hardware info to " + (home.path() / "absent/report.txt").string() +
                                 " with code 47"));
    EXPECT_EQ(cvl_dump_device_info_to_file(nullptr), error::null_argument);
}

TEST_F(MainModules, LocalConfigurationCanSwitchGatheringOff) {
    std::filesystem::create_directories(home.product_folder());
    scratch_dir::write_file(home.product_folder() / "local_config.ini",
                            "[crash]\nenable_hardware_info_gathering=0\n");
    ASSERT_EQ(cvl_load_local_config(""), error::success);
    static std::atomic<int> calls{0};
    log_capture capture;
    cvl_start_gather_device_info([] { ++calls; });
    // A fixed 50 ms wait; with gathering switched off the callback must not have run by then.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(capture.contains("Hardware gathering fully disabled"));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(corvelin::sys_info::hardware_info_is_loaded());
}

// Copies the first half of the source when the destination can hold it and reports the new length;
// with 8 source bytes it writes "abcd" and sets the length to 4. When the destination holds fewer
// than half, it returns false and changes nothing.
bool halve(void* destination, int* destination_length, void const* source, int source_length) {
    if (*destination_length < source_length / 2) {
        return false;
    }
    std::memcpy(destination, source, static_cast<std::size_t>(source_length / 2));
    *destination_length = source_length / 2;
    return true;
}

TEST_F(MainModules, CompressionGoesThroughTheHostsFunction) {
    char const source[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    char destination[8] = {};
    int length = 8;
    // With no host function the call succeeds and leaves both the length and the destination as
    // they were.
    EXPECT_EQ(cvl_compress_data(destination, &length, source, 8), error::success);
    EXPECT_EQ(length, 8) << "no function: nothing happens";
    cvl_set_file_compression_function(halve);
    EXPECT_EQ(cvl_compress_data(destination, &length, source, 8), error::success);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(destination, 4), "abcd");
    // Passing nullptr removes the host function again, so the length stays at 8.
    cvl_set_file_compression_function(nullptr);
    length = 8;
    EXPECT_EQ(cvl_compress_data(destination, &length, source, 8), error::success);
    EXPECT_EQ(length, 8);
    // With no host function, even a null length pointer gives success.
    EXPECT_EQ(cvl_compress_data(destination, nullptr, source, 8), error::success);
    EXPECT_STREQ(cvl_info_get_version(), "2.33.2");
}

}  // namespace
