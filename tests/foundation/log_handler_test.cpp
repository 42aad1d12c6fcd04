#include "foundation/log_handler.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvelin::log {
namespace {

log_record record(int severity, std::string message = "hello") {
    return log_record(static_cast<log_severity>(severity), "CorvelinCore", std::move(message));
}

TEST(LogHandler, DefaultHandlerWritesTheLineToStandardOutput) {
    log_handler handler;
    ASSERT_NE(handler.get_sink_ptr_at(0), nullptr);
    EXPECT_EQ(handler.get_sink_ptr_at(1), nullptr);
    EXPECT_EQ(handler.get_sink_ptr_at(-1), nullptr);

    testing::internal::CaptureStdout();
    handler(record(info));
    std::cout.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[CorvelinCore] [info] hello");
}

TEST(LogHandler, SeverityNamesAndThreshold) {
    std::ostringstream out;
    log_handler handler{log_sink_interface(log_reference_sink<std::ostream>(out))};
    handler.line_format("{severity};");
    for (int severity : {-1, 0, 1, 2, 3, 4, 7}) {
        handler(record(severity));
    }
    // Severities compare as signed numbers: -1 is below the initial threshold.
    EXPECT_EQ(out.str(), "verbose;debug;info;warning;error;unknow;");

    out.str("");
    handler.set_severity(warning);
    for (int severity : {-1, 0, 1, 2, 3, 4, 7}) {
        handler(record(severity));
    }
    EXPECT_EQ(out.str(), "warning;error;unknow;");
    EXPECT_FALSE(handler.accepts(info));
    EXPECT_TRUE(handler.accepts(warning));
}

TEST(LogHandler, FieldsMayRepeatInAnyOrderAndLongLinesStayWhole) {
    std::ostringstream out;
    log_handler handler{log_sink_interface(log_reference_sink<std::ostream>(out))};
    handler.line_format("{message}|{tag}|{message}\n");
    std::string const long_message(2000, 'm');
    handler(record(info, long_message));
    EXPECT_EQ(out.str(), long_message + "|CorvelinCore|" + long_message + "\n");

    out.str("");
    handler.line_format("{message}");
    handler(record(error, "braces {} stay"));
    EXPECT_EQ(out.str(), "braces {} stay");
}

TEST(LogHandler, EverySinkGetsTheLineInOrder) {
    std::vector<std::string> seen;
    struct recording_sink {
        std::vector<std::string>* seen;
        std::string name;
        void operator<<(std::string_view text) { seen->push_back(name + ":" + std::string(text)); }
    };
    log_handler handler{log_handler::empty_sinks_construct_tag{}};
    EXPECT_EQ(handler.get_sink_ptr_at(0), nullptr);
    handler(record(info));
    EXPECT_TRUE(seen.empty());

    handler.line_format("{message}");
    handler.add_sink(recording_sink{&seen, "first"});
    log_sink_interface* second = handler.add_sink(recording_sink{&seen, "second"});
    EXPECT_EQ(second, handler.get_sink_ptr_at(1));
    handler(record(info, "x"));
    EXPECT_EQ(seen, (std::vector<std::string>{"first:x", "second:x"}));
    *second << "direct";
    EXPECT_EQ(seen.back(), "second:direct");
}

TEST(LogHandler, ABadFormatOrAFailingSinkNeverThrows) {
    std::ostringstream out;
    struct throwing_sink {
        void operator<<(std::string_view) { throw std::runtime_error("disk full"); }
    };
    log_handler handler{log_sink_interface(throwing_sink{})};
    handler.add_sink(log_reference_sink<std::ostream>(out));

    for (char const* bad : {"{unknown}", "{message", "{message:d}"}) {
        handler.line_format(bad);
        EXPECT_NO_THROW(handler(record(error)));
    }
    EXPECT_EQ(out.str(), "");

    handler.line_format("{message}");
    EXPECT_NO_THROW(handler(record(error)));
    EXPECT_EQ(out.str(), "hello");
}

TEST(LogHandler, DrivesALoggerOfItsOwn) {
    std::ostringstream out;
    logger<log_handler> stream_logger("Tool", log_handler{log_sink_interface(log_reference_sink<std::ostream>(out))});
    stream_logger.handler().line_format("[{tag}] [{severity}] {message}\n");
    stream_logger.handler().set_severity(info);
    stream_logger.log(debug, "dropped {}", 1);
    stream_logger.log(warning, "kept {}", 2);
    EXPECT_EQ(out.str(), "[Tool] [warning] kept 2\n");
}

}  // namespace
}  // namespace corvelin::log
