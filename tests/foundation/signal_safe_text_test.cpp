/*
 * Tests a fixed-capacity text holder: store puts a text in place or refuses one that is too long,
 * and copy_to writes the held text with a terminator into a buffer and returns its length. The
 * second test races a writer thread against reads to check that a read never mixes two stores.
 */
#include "foundation/signal_safe_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(SignalSafeText, CopiesTheLastStoredTextAndRefusesOneThatDoesNotFit) {
    static corvelin::signal_safe_text<16> text;
    char out[16];
    // Before any store, the copy is the empty text with length 0.
    EXPECT_EQ(text.copy_to(out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(text.store("/crash/a"));
    EXPECT_TRUE(text.store("/crash/bb"));
    EXPECT_EQ(text.copy_to(out), 9u);
    EXPECT_STREQ(out, "/crash/bb");
    // Sixteen characters plus the terminator exceed the 16-byte capacity. The refusal also leaves
    // the holder empty, as the next line checks.
    EXPECT_FALSE(text.store(std::string(16, 'x')));
    EXPECT_STREQ((text.copy_to(out), out), "");
}

// A reader never sees a mix of two texts, however often the writer changes it.
TEST(SignalSafeText, AReaderDuringWritesSeesOneWholeText) {
    static corvelin::signal_safe_text<4096> text;
    // The two texts differ in length and letter, so a read that mixed them would match neither.
    std::string const first(3000, 'a');
    std::string const second(1000, 'b');
    text.store(first);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load()) {
            text.store(second);
            text.store(first);
        }
    });
    static char out[4096];
    for (int i = 0; i < 20000; ++i) {
        std::size_t const size = text.copy_to(out);
        std::string const seen(out, size);
        // An empty result is accepted as well as either whole text.
        ASSERT_TRUE(seen == first || seen == second || seen.empty()) << seen.size();
    }
    stop.store(true);
    writer.join();
}

}  // namespace
