#include "foundation/thread_text_copies.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace corvelin {
namespace {

std::string const long_text(200, 'a');
std::string const other_long_text(300, 'b');

// Each getter and key has its copy, which only its own thread's next ask with
// another text replaces.
TEST(ThreadTextCopies, ACopyChangesOnlyWhenItsThreadFindsAnotherText) {
    char const* const held = thread_text_copies::hold("getter", "key", long_text);
    EXPECT_EQ(thread_text_copies::hold("getter", "key", long_text), held);

    // Other keys, other getters and other threads keep copies of their own.
    char const* const other_key = thread_text_copies::hold("getter", "other key", other_long_text);
    char const* const other_getter = thread_text_copies::hold("other getter", "key", other_long_text);
    std::thread([] { thread_text_copies::hold("getter", "key", other_long_text); }).join();
    EXPECT_NE(other_key, held);
    EXPECT_NE(other_getter, held);
    EXPECT_EQ(std::string(held), long_text);

    EXPECT_STREQ(thread_text_copies::hold("getter", "key", other_long_text), other_long_text.c_str());
    EXPECT_STREQ(other_key, other_long_text.c_str());

    // A released copy is made anew at the next ask.
    thread_text_copies::release("getter", "key");
    thread_text_copies::release("getter", "never held");
    EXPECT_STREQ(thread_text_copies::hold("getter", "key", ""), "");
    EXPECT_STREQ(thread_text_copies::hold("getter", long_text), long_text.c_str());
}

}  // namespace
}  // namespace corvelin
