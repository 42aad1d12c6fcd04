/*
 * Tests the recorder settings' ini helpers. get_from_ini_file reads the key from the file's
 * [recorder] section, parses it, stores the result in the setting and returns it; an empty value
 * or a missing file leaves the setting as it was. set_to_ini_file writes the text into the file
 * and also sets the in-memory value, even when nothing can be written, except for a subtitle over
 * 1024 characters, which neither is written nor taken. A standing local-config pin decides what
 * the getters answer, but reading still updates the underlying value.
 */
#include "config/recorder_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "foundation/ini_file.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace corvelin {
namespace {

using test::log_capture;
using test::scratch_dir;

// A text written as the fps value, and the number the read must yield from a start of 77.
struct number_text_case {
    std::string text;
    std::uint32_t expected;  // fps starts at 77 in each case
};

// Leading blanks are skipped and leading digits are taken. Anything after them is ignored, so
// "12abc" gives 12. A number wider than 32 bits keeps its low bits: 4294967297 is 2^32 + 1, which
// gives 1. No digits, an empty value, or a number too large to parse leaves 77.
TEST(RecorderIni, NumbersTakeTheLeadingDecimalNumberOrStayUnchanged) {
    scratch_dir dir;
    std::string const ini = dir / "host.ini";
    std::vector<number_text_case> const cases = {
        {"12abc", 12},
        {"  \t30", 30},
        {"0", 0},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"4294967297", 1},                // low 32 bits
        {"abc", 77},                      // no number
        {"99999999999999999999999", 77},  // beyond an unsigned long
        {"", 77},                         // empty: unchanged
    };
    for (auto const& c : cases) {
        scratch_dir::write_file(ini, "[recorder]\nfps = " + c.text + "\n");
        // Resetting to 77 on each pass makes an "unchanged" result visible.
        fps::set(77);
        EXPECT_EQ(fps::get_from_ini_file(ini), c.expected) << c.text;
        EXPECT_EQ(fps::get(), c.expected) << c.text;
    }
}

// Only the exact text "0" reads as false, and any other text, even "false", reads as true. An
// empty value keeps the starting value, so "" gives false from false and true from true.
TEST(RecorderIni, SwitchAndSubtitleReadRules) {
    scratch_dir dir;
    std::string const ini = dir / "host.ini";
    struct video_case {
        std::string text;
        bool start;
        bool expected;
    };
    for (auto const& c : std::vector<video_case>{
             {"0", true, false}, {"false", false, true}, {"1", false, true}, {"", false, false}, {"", true, true}}) {
        scratch_dir::write_file(ini, "[recorder]\nstore_video = " + c.text + "\n");
        store_crash_video::set(c.start);
        EXPECT_EQ(store_crash_video::get_from_ini_file(ini), c.expected) << c.text;
    }

    scratch_dir::write_file(ini, "[recorder]\nsub_type = frame_counter\n");
    EXPECT_EQ(subtitle::get_from_ini_file(ini), "frame_counter");
    // A missing file returns the current value, which is still "frame_counter" from the previous
    // read.
    EXPECT_EQ(subtitle::get_from_ini_file(dir / "missing.ini"), "frame_counter");
    // Section names are compared with case.
    scratch_dir::write_file(ini, "[Recorder]\nsub_type = other\nfps = 3\n");
    // "[Recorder]" does not match, so neither sub_type nor fps in that section is read.
    EXPECT_EQ(subtitle::get_from_ini_file(ini), "frame_counter");
}

// The existing file gains a leading BOM, then two blank lines and a [recorder] section with the
// keys in call order. With the empty path "" nothing is written, yet the value becomes 31, while
// the file still holds 30.
TEST(RecorderIni, WritesTheTextsAndSetsTheValueEvenWhenNothingIsWritten) {
    scratch_dir dir;
    std::string const ini = dir / "host.ini";
    scratch_dir::write_file(ini, "[engine]\nname = x\n");

    fps::set_to_ini_file(ini, 30);
    kps::set_to_ini_file(ini, 0);
    store_crash_video::set_to_ini_file(ini, false);
    subtitle::set_to_ini_file(ini, "key_name");
    total_seconds::set_to_ini_file(ini, 4294967295u);
    EXPECT_EQ(scratch_dir::read_file(ini), "\xEF\xBB\xBF[engine]\nname = x\n\n\n"
                                           "[recorder]\nfps = 30\nkps = 0\nstore_video = 0\n"
                                           "sub_type = key_name\ntotal_seconds = 4294967295\n");
    EXPECT_EQ(fps::get(), 30u);
    EXPECT_EQ(kps::get(), 0u);
    EXPECT_FALSE(store_crash_video::get());
    EXPECT_EQ(total_seconds::get(), 4294967295u);

    fps::set_to_ini_file("", 31);
    EXPECT_EQ(fps::get(), 31u);
    // Reading back finds the file's text again.
    EXPECT_EQ(fps::get_from_ini_file(ini), 30u);
    EXPECT_EQ(kps::get_from_ini_file(ini), 0u);
    EXPECT_EQ(total_seconds::get_from_ini_file(ini), 4294967295u);
}

// Recorder values are short words and numbers; anything longer comes from a
// broken or hostile answer and would bloat the host's file.
TEST(RecorderIni, ASubtitleOverOneKibibyteIsRefusedForItsKeyAlone) {
    // A 1025-character subtitle leaves the file and the value untouched. It logs one warning that
    // names the key without any of the text. 1024 characters are accepted, and the other keys stay
    // as they were.
    scratch_dir dir;
    std::string const ini = dir / "host.ini";
    std::string const original = "[recorder]\nsub_type = frame_counter\nfps = 30\n";
    scratch_dir::write_file(ini, original);
    subtitle::set("key_name");
    {
        log_capture capture;
        subtitle::set_to_ini_file(ini, std::string(1025, 's'));
        EXPECT_EQ(scratch_dir::read_file(ini), original);
        EXPECT_EQ(subtitle::get(), "key_name") << "the refused text is not taken either";
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].first, CVL_LOG_WARNING);
        EXPECT_NE(capture.messages()[0].find("[sub_type]"), std::string::npos) << capture.messages()[0];
        EXPECT_EQ(capture.messages()[0].find("sss"), std::string::npos) << "the refused text stays out of the log";
    }
    EXPECT_EQ(subtitle::get_from_ini_file(ini), "frame_counter");

    std::string const longest(1024, 's');
    subtitle::set_to_ini_file(ini, longest);
    EXPECT_EQ(read_ini(ini, "recorder", "sub_type"), longest);
    EXPECT_EQ(subtitle::get(), longest);
    EXPECT_EQ(read_ini(ini, "recorder", "fps"), "30");
}

// With the pin at true, the read answers true, while the file's "0" still lands in value.
TEST(RecorderIni, AStandingPinIsAnsweredWhileTheFileStillSetsTheValue) {
    scratch_dir dir;
    std::string const ini = dir / "host.ini";
    scratch_dir::write_file(ini, "[recorder]\nstore_video = 0\n");
    store_crash_video::local_config_value.set(true);
    EXPECT_TRUE(store_crash_video::get_from_ini_file(ini));
    EXPECT_FALSE(store_crash_video::value.get());
    EXPECT_TRUE(store_crash_video::local_config_value.get().value_or(false));
}

}  // namespace
}  // namespace corvelin
