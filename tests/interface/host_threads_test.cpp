// Exported functions that an engine calls from several of its threads at
// once, and the texts they hand out.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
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

// A text getter of the interface and a way to write what it answers: the
// host's setter, or the library's own write where the host has none.
struct text_getter {
    char const* name;
    std::function<char const*()> get;
    std::function<void(char const*)> set;
};

std::vector<text_getter> text_getters() {
    auto const config = [](char const* name, char const* (*get)(), cvl_error_code (*set)(char const*)) {
        return text_getter{name, get, [set](char const* text) { set(text); }};
    };
    auto const library = [](char const* name, char const* (*get)(), void (*set)(std::string)) {
        return text_getter{name, get, [set](char const* text) { set(text); }};
    };
    return {
        config("base_url", cvl_config_get_base_url, cvl_config_set_base_url),
        config("iam_url", cvl_config_get_iam_url, cvl_config_set_iam_url),
        config("release_json_url", cvl_config_get_release_json_url, cvl_config_set_release_json_url),
        config("game_version_id", cvl_config_get_game_version_id, cvl_config_set_game_version_id),
        config("build_id", cvl_config_get_build_id, cvl_config_set_build_id),
        config("project_id", cvl_config_get_project_id, cvl_config_set_project_id),
        config("api_key", cvl_config_get_api_key, cvl_config_set_api_key),
        config("config_path", cvl_config_get_config_path, cvl_config_set_config_path),
        config("crash_folder", cvl_config_get_crash_folder, cvl_config_set_crash_folder),
        config("crash_guid", cvl_config_get_crash_guid, cvl_config_set_crash_guid),
        config("profile_id", cvl_config_get_profile_id, cvl_config_set_profile_id),
        config("issue_reporter_hotkey", cvl_config_get_issue_reporter_hotkey, cvl_config_set_issue_reporter_hotkey),
        config("sdk_download_url", cvl_config_get_sdk_download_url, cvl_config_set_sdk_download_url),
        config("namespace", cvl_config_get_namespace, cvl_config_set_namespace),
        config("iam_user_id", cvl_config_get_iam_user_id, cvl_config_set_iam_user_id),
        config("playtest_id", cvl_config_get_playtest_id, cvl_config_set_playtest_id),
        config("device_id", cvl_config_get_device_id, cvl_config_set_device_id),
        // Written by the library itself: from the host INI file, and at each
        // session answer inside cvl_tick.
        library("subtitle_type", cvl_config_get_subtitle_type, corvelin::subtitle::set),
        library("session_id", cvl_get_session_id, corvelin::session_id::set),
        config("local_config.enable_crash_reporter", cvl_local_config_get_enable_crash_reporter,
               cvl_local_config_set_enable_crash_reporter),
        config("local_config.store_dxdiag", cvl_local_config_get_store_dxdiag, cvl_local_config_set_store_dxdiag),
        config("local_config.store_crash_video", cvl_local_config_get_store_crash_video,
               cvl_local_config_set_store_crash_video),
        config("local_config.enable_basic_profiling", cvl_local_config_get_enable_basic_profiling,
               cvl_local_config_set_enable_basic_profiling),
        text_getter{"additional_info", [] { return cvl_get_additional_info_value("host-key"); },
                    [](char const* text) { cvl_update_additional_info("host-key", text); }},
    };
}

// Two values of each getter, of different lengths, both longer than any
// text stored inside a string object itself.
std::string short_value(text_getter const& getter) { return std::string(getter.name) + "/short"; }
std::string long_value(text_getter const& getter) { return std::string(getter.name) + "/" + std::string(300, 'L'); }

// What a host does with a text it was handed.
std::string copy_of(char const* text) {
    std::size_t const length = std::strlen(text);
    std::string copy(length, '\0');
    std::memcpy(copy.data(), text, length);
    return copy;
}

// One thread writes every text getter's value over and over, alternating
// short and long values; three others read each getter, copy its text, and
// keep the pointer until the writer has gone at least twice more through every
// setter: the text must still be there, unchanged.
TEST_F(HostThreads, TextsHandedOutSurviveWritesOfOtherThreads) {
    using namespace std::chrono_literals;
    auto const getters = text_getters();
    for (auto const& getter : getters) {
        getter.set(short_value(getter).c_str());
    }
    std::atomic<bool> readers_done{false};
    std::atomic<long> writer_rounds{0};
    std::thread writer([&] {
        for (long round = 0; !readers_done.load(); ++round) {
            for (auto const& getter : getters) {
                getter.set((round % 2 == 0 ? long_value(getter) : short_value(getter)).c_str());
            }
            writer_rounds.store(round + 1);
        }
    });

    constexpr int readers = 3;
    constexpr int rounds = 40;
    std::vector<std::thread> reader_threads;
    for (int reader = 0; reader < readers; ++reader) {
        reader_threads.emplace_back([&, reader] {
            for (int round = 0; round < rounds; ++round) {
                std::vector<char const*> held;
                std::vector<std::string> copies;
                for (auto const& getter : getters) {
                    held.push_back(getter.get());
                    copies.push_back(copy_of(held.back()));
                    EXPECT_TRUE(copies.back() == short_value(getter) || copies.back() == long_value(getter))
                        << getter.name << " answered \"" << copies.back() << "\" on reader " << reader;
                }
                auto const seen = writer_rounds.load();
                auto const deadline = std::chrono::steady_clock::now() + 30s;
                while (writer_rounds.load() < seen + 3 && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
                ASSERT_GE(writer_rounds.load(), seen + 3) << "the writer stalled";
                for (std::size_t index = 0; index < getters.size(); ++index) {
                    ASSERT_EQ(copy_of(held[index]), copies[index]) << getters[index].name << " on reader " << reader;
                }
            }
        });
    }
    for (auto& reader : reader_threads) {
        reader.join();
    }
    readers_done.store(true);
    writer.join();

    // With no write in between, a thread asking again gets the same text at
    // the same place.
    std::vector<std::thread> askers;
    for (int reader = 0; reader < readers; ++reader) {
        askers.emplace_back([&getters] {
            for (auto const& getter : getters) {
                char const* const first = getter.get();
                char const* const second = getter.get();
                EXPECT_EQ(first, second) << getter.name;
                EXPECT_EQ(copy_of(second), copy_of(first)) << getter.name;
            }
        });
    }
    for (auto& asker : askers) {
        asker.join();
    }
}

}  // namespace
