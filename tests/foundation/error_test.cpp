#include "foundation/error.h"

#include <gtest/gtest.h>

#include <map>

namespace corvelin::error {
namespace {

TEST(ErrorMessages, EveryNumberHasItsMessageOrUnknown) {
    std::map<int, std::string> const expected = {
        {1, "Unable to get staging texture"},
        {2, "Unable to initiate shared memory"},
        {3, "Missing shared memory manager"},
        {4, "Missing crash video recorder"},
        {5, "Missing session manager"},
        {6, "Missing profiling manager"},
        {8, "Missing Http worker thread"},
        {9, "Missing Callback queue thread"},
        {10, "Missing dynamic profiler backend"},
        {12, "Insufficient buffer"},
        {13, "No callback to call"},
        {14, "Invalid URL path parameter given"},
        {16, "Failed to set http proxy"},
        {17, "Failed to create session manager"},
        {18, "Failed to create shared memory manager"},
        {19, "Failed to create video recorder manager"},
        {20, "Failed to create profiling manager"},
        {21, "Failed to create helper process"},
        {23, "Failed to check helper process"},
        {24, "Missing helper handle"},
        {25, "Failed to delete crash folder"},
        {26, "Failed to initialize dynamic profiler"},
        {28, "Dynamic profiler unavailable"},
        {29, "Empty task is passed to thread pool"},
        {30, "Additional info field not found"},
        {31, "Http request completed"},
        {32, "Http request incomplete"},
        {44, "No file to compress"},
        {52, "Failed to create issue reporter process"},
        {53, "Invalid issue reporter path"},
    };
    EXPECT_EQ(err_to_string(success), "");
    for (int number = 1; number <= 100; ++number) {
        auto const found = expected.find(number);
        std::string const want = found != expected.end() ? found->second : "Unknown Error";
        EXPECT_EQ(err_to_string(static_cast<code>(number)), want) << "number " << number;
    }
    EXPECT_EQ(err_to_string(static_cast<code>(-1)), "Unknown Error");
    EXPECT_EQ(err_to_string(static_cast<code>(-2147483647 - 1)), "Unknown Error");
}

TEST(ErrorException, KeepsItsText) {
    EXPECT_STREQ(exception(std::string("boom")).what(), "boom");
    EXPECT_STREQ(exception(static_cast<char const*>(nullptr)).what(), "");
}

}  // namespace
}  // namespace corvelin::error
