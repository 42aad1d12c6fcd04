/*
 * Exercises the Unix shared-memory module's additional-info fields: the JSON rendered after each
 * set, delete and empty, the texts get_additional_info_value hands back, and the copy a module
 * publishes for a crash through publish_for_crash and additional_info_for_crash. The stress tests
 * run a writer against a reader on two threads and read the resident size from /proc/self/status
 * to check that many updates and reads keep memory bounded. The crash-copy tests depend on no
 * earlier test leaving a publisher alive, which holds because every module here is destroyed at
 * the end of its scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/crash/crash_time.h"
#include "diagnostics/shared_mem.h"
#include "foundation/error.h"

namespace {

using corvelin::shared_mem::additional_info_for_crash;
using corvelin::shared_mem::unix_impl;
namespace error = corvelin::error;

std::string crash_copy() {
    auto const text = additional_info_for_crash();
    return text.data == nullptr ? std::string("<none>") : std::string(text.data, text.size);
}

// Resident set size in KiB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The line reads like "VmRSS:   1234 kB": substr(6) drops the label, and std::stol
            // skips the spaces and stops at " kB", giving 1234.
            return std::stol(line.substr(6));
        }
    }
    // -1 when the field is missing, for example where /proc is unavailable.
    return -1;
}

TEST(AdditionalInfo, FieldsKeepTheirOrder) {
    struct step {
        char const* action;  // "set", "delete" or "empty"
        std::string key;
        std::string value;
        error::code result;
        std::string json;
    };
    std::vector<step> const steps = {
        {"set", "a", "1", error::success, R"({"a":"1"})"},
        {"set", "b", "2", error::success, R"({"a":"1","b":"2"})"},
        {"set", "a", "3", error::success, R"({"a":"3","b":"2"})"},
        {"set", "c", "4", error::success, R"({"a":"3","b":"2","c":"4"})"},
        {"delete", "a", "", error::success, R"({"b":"2","c":"4"})"},
        {"delete", "zz", "", error::additional_info_field_not_found, R"({"b":"2","c":"4"})"},
        {"set", "Key", "x", error::success, R"({"b":"2","c":"4","Key":"x"})"},
        {"set", "key", "y", error::success, R"({"b":"2","c":"4","Key":"x","key":"y"})"},
        {"set", "", "", error::success, R"({"b":"2","c":"4","Key":"x","key":"y","":""})"},
        {"empty", "", "", error::success, "{}"},
        {"delete", "b", "", error::additional_info_field_not_found, "{}"},
        {"set", "esc", std::string("q\"b\\n\n\x1f/\t\xc3\xa9"), error::success,
         R"({"esc":"q\"b\\n\n\u001F/\t)" "\xc3\xa9" R"("})"},
    };
    unix_impl module;
    // A fresh module renders an empty object.
    EXPECT_EQ(module.get_additional_info_json(), "{}");
    for (auto const& s : steps) {
        error::code result = error::success;
        if (std::string(s.action) == "set") {
            result = module.update_additional_info(s.key, s.value);
        } else if (std::string(s.action) == "delete") {
            result = module.delete_additional_info_field(s.key);
        } else {
            result = module.empty_additional_info();
        }
        EXPECT_EQ(result, s.result) << s.action << " " << s.key;
        EXPECT_EQ(module.get_additional_info_json(), s.json) << s.action << " " << s.key;
    }
}

// The checks on both handed-out pointers come before either key is asked for again on this thread.
TEST(AdditionalInfo, ValuesAreTheCallersOwnCopies) {
    unix_impl module;
    module.update_additional_info("map", "harbour");
    module.update_additional_info("mode", "duel");
    char const* const map = module.get_additional_info_value("map");
    char const* const mode = module.get_additional_info_value("mode");
    EXPECT_STREQ(map, "harbour");
    EXPECT_STREQ(mode, "duel");
    // A change elsewhere leaves the texts already handed out intact.
    module.update_additional_info("map", "desert");
    module.delete_additional_info_field("mode");
    EXPECT_STREQ(map, "harbour");
    EXPECT_STREQ(mode, "duel");
    EXPECT_STREQ(module.get_additional_info_value("map"), "desert");
    char const* const missing = module.get_additional_info_value("mode");
    // A missing key yields an empty text, never a null pointer.
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing, "");
}

TEST(AdditionalInfo, NameAndFixedResults) {
    unix_impl first;
    std::string const name = first.get_shared_mem_name();
    // Two separately built modules must get different names; the name's length and prefix are
    // fixed.
    EXPECT_EQ(name.size(), 56u);
    EXPECT_EQ(name.rfind("corvelin_shared_mem_", 0), 0u);
    EXPECT_NE(unix_impl().get_shared_mem_name(), name);
    // Unlike the null back end, this module reports a started, ready and running helper without
    // ever being asked to start one.
    EXPECT_TRUE(first.is_helper_started());
    EXPECT_TRUE(first.is_ready());
    EXPECT_FALSE(first.is_suspended());
    EXPECT_EQ(first.set_key_count(3), 0);
    EXPECT_STREQ(first.get_temp_dir(), "");
}

TEST(AdditionalInfo, TheCrashCopyFollowsThePublishingModule) {
    // Nothing is published before any module calls publish_for_crash.
    EXPECT_EQ(crash_copy(), "<none>");
    {
        auto const module = std::make_unique<unix_impl>();
        module->update_additional_info("before", "publishing");
        EXPECT_EQ(crash_copy(), "<none>") << "a module that does not publish stays out";
        module->publish_for_crash();
        EXPECT_EQ(crash_copy(), R"({"before":"publishing"})");
        module->update_additional_info("level", "3");
        EXPECT_EQ(crash_copy(), R"({"before":"publishing","level":"3"})");
        module->empty_additional_info();
        EXPECT_EQ(crash_copy(), "{}");

        // A second module takes over; the first one's changes and end no
        // longer touch the copy.
        unix_impl successor;
        // Publishing from a second module takes the slot over.
        successor.publish_for_crash();
        module->update_additional_info("stale", "x");
        EXPECT_EQ(crash_copy(), "{}");
        successor.update_additional_info("now", "y");
        // Asking for the crash copy marks the crash as begun, as the next check expects.
        auto const held = additional_info_for_crash();
        EXPECT_TRUE(corvelin::crash_time::has_begun());
        successor.update_additional_info("now", "z");
        // Once a crash has begun, a copy handed out is never freed.
        EXPECT_EQ(std::string(held.data, held.size), R"({"now":"y"})");
        EXPECT_EQ(crash_copy(), R"({"now":"z"})");
    }
}

TEST(AdditionalInfo, TheCrashCopyEndsWithItsModule) {
    {
        unix_impl module;
        module.publish_for_crash();
        EXPECT_EQ(crash_copy(), "{}");
    }
    // Leaving the scope destroys the publisher, and the published copy goes with it.
    EXPECT_EQ(crash_copy(), "<none>");
}

TEST(AdditionalInfoStress, UpdatesAndReadsOnTwoThreads) {
    unix_impl module;
    module.publish_for_crash();
    std::atomic<bool> done{false};
    // Every third pass deletes the key one past the one just set, so "k3" keeps appearing and
    // disappearing while the main thread reads it.
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            module.update_additional_info("frame", std::to_string(i));
            module.update_additional_info("k" + std::to_string(i % 7), "v");
            if (i % 3 == 0) {
                module.delete_additional_info_field("k" + std::to_string((i + 1) % 7));
            }
        }
        done.store(true);
    });
    std::size_t reads = 0;
    while (!done.load()) {
        std::string const frame = module.get_additional_info_value("frame");
        std::string const other = module.get_additional_info_value("k3");
        // A reader may catch "k3" either deleted or set, but never a torn or foreign value.
        EXPECT_TRUE(other.empty() || other == "v");
        if (!frame.empty()) {
            EXPECT_GE(std::stoi(frame), 0);
        }
        ++reads;
    }
    writer.join();
    EXPECT_GT(reads, 0u);
    // After the join, the last written frame number, 19999, must be visible.
    EXPECT_EQ(std::string(module.get_additional_info_value("frame")), "19999");
}

TEST(AdditionalInfoStress, ResidentMemoryStaysFlatOverAMillionUpdates) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers hold freed memory back, so the resident size says nothing here";
#endif
    unix_impl module;
    module.publish_for_crash();
    module.update_additional_info("session", "static");
    std::string const value(200, 'v');
    // The warm-up lets the allocator settle before the baseline, so the first growth of the pools
    // is not counted.
    for (int i = 0; i < 10000; ++i) {
        module.update_additional_info("frame", value + std::to_string(i));
    }
    long const before = resident_kib();
    for (int i = 0; i < 1000000; ++i) {
        module.update_additional_info("frame", value + std::to_string(i));
    }
    long const after = resident_kib();
    // A pool that only grew would keep about 200 MB here.
    EXPECT_LT(after - before, 4096) << before << " KiB before, " << after << " KiB after";
    // Records the growth in the test's report so it can be tracked across runs.
    RecordProperty("rss_growth_kib", std::to_string(after - before));
}

// A thread keeps one copy per key, replaced when it asks again and freed
// when it ends: asking often, or from many short-lived threads, costs no
// more than the keys asked for.
TEST(AdditionalInfoStress, ThreadCopiesAreBoundedByTheKeysAskedFor) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers hold freed memory back, so the resident size says nothing here";
#endif
    unix_impl module;
    constexpr int keys = 1000;
    // 1000 keys of 4096 bytes each, so one full set of copies is about 4 MB.
    for (int key = 0; key < keys; ++key) {
        module.update_additional_info("key-" + std::to_string(key), std::string(4096, 'v'));
    }
    auto const ask_every_key = [&module] {
        for (int key = 0; key < keys; ++key) {
            // An ASSERT inside the lambda ends only the lambda on failure, not the test.
            ASSERT_EQ(std::strlen(module.get_additional_info_value("key-" + std::to_string(key))), 4096u);
        }
    };
    // 20 rounds on one thread, then 20 threads of one round each; a copy
    // per call, or copies kept past their thread, would hold 80 MB each time.
    long growth_on_one_thread = 0;
    std::thread([&] {
        // The first round runs before the baseline, so this thread's one copy per key already
        // exists and the 20 rounds that follow should only replace them.
        ask_every_key();
        long const before = resident_kib();
        for (int round = 0; round < 20; ++round) {
            ask_every_key();
        }
        growth_on_one_thread = resident_kib() - before;
    }).join();
    long const before = resident_kib();
    for (int thread = 0; thread < 20; ++thread) {
        std::thread(ask_every_key).join();
    }
    long const growth_over_threads = resident_kib() - before;
    // The 16 MiB limit sits far below the roughly 80 MB that either kind of leak would add.
    EXPECT_LT(growth_on_one_thread, 16384);
    EXPECT_LT(growth_over_threads, 16384);
    RecordProperty("rss_growth_kib", std::to_string(growth_on_one_thread) + " / " + std::to_string(growth_over_threads));
}

}  // namespace
