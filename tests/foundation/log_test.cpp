#include "foundation/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/log_capture.h"

namespace corvelin::log {
namespace {

using test::log_capture;

struct level_case {
    int level;
    std::vector<log_severity> delivered;
};

TEST(SdkLogHandler, LevelEnablesItsFlagAndEveryFlagBelow) {
    // Levels such as -5 or 1000 lie outside the flags' own range: they are
    // valid values only with a fixed signed 32-bit type.
    static_assert(std::is_same_v<std::underlying_type_t<cvl_log_severity>, std::int32_t>);
    std::vector<level_case> const cases = {
        {-5, {}},
        {0, {}},
        {1, {error}},
        {2, {error, warning}},
        {3, {error, warning}},
        {5, {error, warning, info}},
        {8, {error, warning, info, verbose}},
        {15, {error, warning, info, verbose}},
        {16, {error, warning, info, verbose, debug}},
        {1000, {error, warning, info, verbose, debug}},
    };
    for (auto const& c : cases) {
        log_capture capture;
        set_severity(static_cast<cvl_log_severity>(c.level));
        for (auto severity : {verbose, debug, info, warning, error}) {
            global_log.log(severity, "{}", static_cast<int>(severity));
        }
        std::vector<std::string> expected;
        for (auto severity : {verbose, debug, info, warning, error}) {
            for (auto d : c.delivered) {
                if (d == severity) {
                    expected.push_back(std::to_string(static_cast<int>(severity)));
                }
            }
        }
        EXPECT_EQ(capture.messages(), expected) << "level " << c.level;
    }
}

TEST(SdkLogHandler, SeverityToFlagTable) {
    EXPECT_EQ(sdk_log_handler::to_sdk_severity(verbose), CVL_LOG_VERBOSE);
    EXPECT_EQ(sdk_log_handler::to_sdk_severity(debug), CVL_LOG_DEBUG);
    EXPECT_EQ(sdk_log_handler::to_sdk_severity(info), CVL_LOG_INFO);
    EXPECT_EQ(sdk_log_handler::to_sdk_severity(warning), CVL_LOG_WARNING);
    EXPECT_EQ(sdk_log_handler::to_sdk_severity(error), CVL_LOG_ERROR);
    EXPECT_EQ(sdk_log_handler::to_sdk_severity(static_cast<log_severity>(7)), CVL_LOG_INFO);
    EXPECT_EQ(sdk_log_handler::to_sdk_severity(static_cast<log_severity>(-1)), CVL_LOG_INFO);
}

TEST(Logger, NothingIsDeliveredBeforeALevelIsSet) {
    std::vector<std::string> seen;
    set_callback([&](cvl_log_severity, char const* message) { seen.emplace_back(message); });
    global_log.log(error, "should not arrive");
    EXPECT_TRUE(seen.empty());
    set_callback({});
}

TEST(Logger, DeliversTheBareFormattedMessage) {
    log_capture capture(CVL_LOG_INFO);
    std::string const long_text(1200, 'x');
    global_log.log(info, "{} and {} and {}", "text", std::string("string"), 42u);
    global_log.log(error, "{}", long_text);
    global_log.log(warning, "braces {{}} stay single");
    global_log.log(static_cast<log_severity>(9), "out of range");
    auto const lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::make_pair(CVL_LOG_INFO, std::string("text and string and 42")));
    EXPECT_EQ(lines[1].first, CVL_LOG_ERROR);
    EXPECT_EQ(lines[1].second, long_text);
    EXPECT_EQ(lines[2].second, "braces {} stay single");
    EXPECT_EQ(lines[3], std::make_pair(CVL_LOG_INFO, std::string("out of range")));
    for (auto const& line : lines) {
        EXPECT_EQ(line.second.find("CorvelinCore"), std::string::npos);
    }
}

TEST(Logger, BadFormatsAndNullTextsNeverThrow) {
    log_capture capture;
    char const* null_text = nullptr;
    global_log.log(error, "{} {}", "only one");
    global_log.log(error, "value: {}", null_text);
    global_log.log(error, "{:d}", "not a number");
    global_log.log(error, nullptr);
    auto const messages = capture.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "{} {}");
    EXPECT_EQ(messages[1], "value: (null)");
    EXPECT_EQ(messages[2], "{:d}");
    EXPECT_EQ(messages[3], "");
}

TEST(Logger, ThrowingCallbackStaysInsideTheLogger) {
    log_capture capture;
    set_callback([](cvl_log_severity, char const*) { throw std::runtime_error("host bug"); });
    EXPECT_NO_THROW(global_log.log(error, "still fine"));
}

TEST(Logger, ClearedCallbackDeliversNothing) {
    std::atomic<int> calls{0};
    set_severity(CVL_LOG_DEBUG);
    set_callback([&](cvl_log_severity, char const*) { ++calls; });
    global_log.log(error, "one");
    set_callback({});
    global_log.log(error, "two");
    EXPECT_EQ(calls.load(), 1);
    set_severity(static_cast<cvl_log_severity>(0));
}

// Many threads log while the callback and the level are swapped under them:
// every line reaches either the old or the new callback whole, and none is
// delivered to a callback after it was released.
TEST(LoggerConcurrency, CallbackSwapWhileLogging) {
    std::atomic<bool> stop{false};
    std::atomic<long> delivered{0};
    set_severity(CVL_LOG_DEBUG);
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        loggers.emplace_back([&, t] {
            while (!stop.load()) {
                global_log.log(info, "thread {} says {}", t, std::string(40, 'a'));
            }
        });
    }
    // The loggers may start late: keep swapping until lines have arrived.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < 2000 || (delivered.load() == 0 && std::chrono::steady_clock::now() < deadline);
         ++round) {
        auto owned = std::make_shared<std::string>("expected prefix");
        set_callback([owned, &delivered](cvl_log_severity, char const* message) {
            if (std::string(message).rfind("thread ", 0) == 0 && !owned->empty()) {
                ++delivered;
            }
        });
        if (round % 100 == 0) {
            set_severity(static_cast<cvl_log_severity>(round % 200 == 0 ? 4 : 16));
        }
    }
    stop = true;
    for (auto& thread : loggers) {
        thread.join();
    }
    set_callback({});
    set_severity(static_cast<cvl_log_severity>(0));
    EXPECT_GT(delivered.load(), 0);
}

}  // namespace
}  // namespace corvelin::log
