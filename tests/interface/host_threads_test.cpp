// Exported functions that an engine calls from several of its threads at
// once, and the texts they hand out.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "corvelin/corvelin_core.h"
#include "foundation/error.h"
#include "support/scratch_dir.h"
#include "support/temp_home.h"

namespace {

using corvelin::test::scratch_dir;
using corvelin::test::temp_home;
namespace error = corvelin::error;

constexpr int host_threads = 4;

void write_studio_id(char* buffer, size_t size) { std::snprintf(buffer, size, "studio-%zu", size); }

class HostThreads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(cvl_initiate_main_modules(4), error::success); }
    void TearDown() override { cvl_shutdown_main_modules(); }

    // Runs `work(thread index)` on several threads at once.
    template <class Work>
    static void on_host_threads(Work work) {
        std::vector<std::thread> threads;
        for (int index = 0; index < host_threads; ++index) {
            threads.emplace_back(work, index);
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }

    temp_home home;
};

// Each caller reads its text while the others ask again: from the cached
// file, and from the host's generator while there is no module.
TEST_F(HostThreads, DeviceIdentifierTextsStayIntactWhileOtherThreadsAsk) {
    std::filesystem::create_directories(home.product_folder());
    scratch_dir::write_file(home.product_folder() / "device_id", "cached-device-identifier-of-this-machine");
    on_host_threads([](int) {
        for (int call = 0; call < 200; ++call) {
            char const* const id = cvl_generate_device_id("unreal", write_studio_id);
            std::this_thread::yield();
            ASSERT_STREQ(id, "cached-device-identifier-of-this-machine");
        }
    });

    cvl_shutdown_main_modules();  // no module: the host's generator answers
    on_host_threads([](int) {
        for (int call = 0; call < 200; ++call) {
            char const* const id = cvl_generate_device_id("unreal", write_studio_id);
            std::this_thread::yield();
            ASSERT_STREQ(id, "studio-512");
        }
    });
}

// A host may keep the value of every key it asked for; each stays valid until
// its own thread asks for that key again.
TEST_F(HostThreads, AdditionalInfoTextsStayValidUntilTheSameThreadAsksForTheSameKey) {
    constexpr int keys = 1000;
    for (int key = 0; key < keys; ++key) {
        ASSERT_EQ(cvl_update_additional_info(("key-" + std::to_string(key)).c_str(),
                                             ("value-" + std::to_string(key)).c_str()),
                  error::success);
    }
    on_host_threads([](int thread) {
        std::vector<char const*> held;
        for (int key = 0; key < keys; ++key) {
            held.push_back(cvl_get_additional_info_value(("key-" + std::to_string(key)).c_str()));
        }
        for (int key = 0; key < keys; ++key) {
            ASSERT_STREQ(held[key], ("value-" + std::to_string(key)).c_str()) << "thread " << thread;
        }
    });
}

}  // namespace
