/*
 * Tests text and time helpers: URL encoding and the unavailable base64 routines, UUID shape and
 * uniqueness, UTC time formatting and the conversion of compact file timestamps, non-rescanning
 * replace_all, UTF-8 checking and repair, brace escaping for fmt, and cutting a C text to a byte
 * limit. Most tests are tables of input and expected output, and a log_capture records what the
 * conversions log.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include <fmt/format.h>

#include "foundation/codec.h"
#include "foundation/string_utils.h"
#include "foundation/time_manip.h"
#include "foundation/uuid.h"
#include "support/log_capture.h"

namespace corvelin {
namespace {

TEST(UrlEncode, KeepsUnreservedAndEscapesEveryOtherByte) {
    struct encode_case {
        std::string input;
        std::string expected;
    };
    // Letters, digits and -._~ pass through. Every other byte becomes % and two upper-case hex
    // digits, including NUL, high bytes and each byte of a multi-byte character.
    encode_case const cases[] = {
        {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b+c%", "a%20b%2Bc%25"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
        {"", ""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(quintavel::codec::url_encode(c.input), c.expected);
    }
}

TEST(Base64, IsUnavailableAndWritesNothing) {
    unsigned char const input[] = {1, 2, 3};
    char encoded[8] = "unset";
    unsigned char decoded[8] = {9, 9};
    // Both return 0 and leave the buffers as they were, which the sentinel contents set above
    // reveal.
    EXPECT_EQ(quintavel::codec::base64_encode(input, sizeof(input), encoded), 0);
    EXPECT_EQ(quintavel::codec::base64_decode("AQID", 4, decoded), 0);
    EXPECT_STREQ(encoded, "unset");
    EXPECT_EQ(decoded[0], 9);
}

TEST(Uuid, IsLowerCaseWithHyphensAndFresh) {
    std::regex const shape("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        // Alternates the argument so both settings are checked for shape, and all 50 results must
        // differ.
        std::string const id = generate_uuid(i % 2 == 0);
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(TimeTexts, CurrentTimeHasTheThreeShapes) {
    EXPECT_TRUE(std::regex_match(get_time_now_iso8601_utc(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
    EXPECT_TRUE(
        std::regex_match(get_time_ms_now_iso8601_utc(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)")));
    EXPECT_TRUE(std::regex_match(get_time_now_iso8601_utc_alphanum_only(), std::regex(R"(\d{8}T\d{6}Z)")));
}

TEST(TimeTexts, FormatsAGivenInstantInUtc) {
    // 2024-03-05T07:08:09 UTC
    std::int64_t const second = 1709622489LL * 1'000'000'000LL;
    EXPECT_EQ(format_iso8601_utc(second + 42'000'000), "2024-03-05T07:08:09Z");
    // Adding 999'999'999 ns still prints second 09, so the whole-second forms drop the fraction.
    EXPECT_EQ(format_iso8601_utc_alphanum_only(second + 999'999'999), "20240305T070809Z");
    struct ms_case {
        std::int64_t nanoseconds;
        char const* expected;
    };
    // Milliseconds are truncated, not rounded: 42'999'999 ns prints as .042.
    ms_case const cases[] = {
        {0, "2024-03-05T07:08:09.000Z"},
        {12'000'000, "2024-03-05T07:08:09.012Z"},
        {42'999'999, "2024-03-05T07:08:09.042Z"},
        {999'000'000, "2024-03-05T07:08:09.999Z"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(format_iso8601_ms_utc(second + c.nanoseconds), c.expected);
    }
}

TEST(TimeTexts, FileTimestampConversion) {
    EXPECT_EQ(convert_file_timestamp_to_iso8601_compliant("20240305T070809Z"), "2024-03-05T07:08:09Z");
    // Only the digits are placed, so the characters at positions 8 and 15 are not checked.
    EXPECT_EQ(convert_file_timestamp_to_iso8601_compliant("20240305x070809y"), "2024-03-05T07:08:09Z");
    // Sixteen compact characters become twenty in the extended form.
    EXPECT_EQ(convert_file_timestamp_to_iso8601_compliant(get_time_now_iso8601_utc_alphanum_only()).size(), 20u);

    test::log_capture capture;
    // Inputs of the wrong length (too short, too long or empty) give the empty text and one error
    // line each.
    for (std::string const bad : {"20240305T070809", "20240305T070809Z1", ""}) {
        EXPECT_EQ(convert_file_timestamp_to_iso8601_compliant(bad), "");
    }
    auto const lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::make_pair(CVL_LOG_ERROR,
                                       std::string("Cannot convert [20240305T070809] to iso8601, invalid input format")));
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutRescanning) {
    struct replace_case {
        std::string text;
        std::string search;
        std::string replacement;
        std::string expected;
    };
    // Matches are replaced left to right, and the scan resumes after each replacement. For
    // example, "aaa" with "aa" matches at 0 and resumes at 2, giving "ba". An empty search changes
    // nothing, and a replacement that contains the search text is not searched again.
    replace_case const cases[] = {
        {"aaa", "aa", "b", "ba"},
        {"x.y.z", ".", "..", "x..y..z"},
        {"abc", "", "X", "abc"},
        {"abc", "abc", "", ""},
        {"abc", "d", "X", "abc"},
        {"{a}{a}", "{a}", "{a}{a}", "{a}{a}{a}{a}"},
    };
    // Each case is copied so that any change to its text would show in the check below;
    // replace_all must leave its input as it was.
    for (auto c : cases) {
        std::string const before = c.text;
        EXPECT_EQ(replace_all(c.text, c.search, c.replacement), c.expected) << c.text << " / " << c.search;
        EXPECT_EQ(c.text, before);
    }
}

TEST(Utf8Repair, ReplacesEachIllFormedSequenceAndKeepsWellFormedText) {
    std::string const fffd = "\xEF\xBF\xBD";
    struct utf8_case {
        char const* what;
        std::string input;
        std::string expected;
    };
    // Each byte that cannot continue a valid character gets its own replacement character, so the
    // two overlong forms give five. A truncated but otherwise valid prefix counts as a single
    // unit.
    utf8_case const cases[] = {
        {"ASCII, NUL and every sequence length", std::string("a\0b", 3) + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE",
         std::string("a\0b", 3) + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE"},
        {"bytes that never start a sequence", "x\xFF\xFEy", "x" + fffd + fffd + "y"},
        {"lone continuation byte", "\x80", fffd},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF", fffd + fffd + fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"truncated sequence is one unit", "\xE2\x82z", fffd + "z"},
        {"truncated at the end", "ok\xF0\x9F\x8E", "ok" + fffd},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.input), c.expected) << c.what;
        // A text counts as valid exactly when repair leaves it unchanged.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.what;
        // Repair output is always accepted by the checker.
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.input))) << c.what;
    }
}

TEST(FmtEscape, DoublesEveryBraceSoTheTextPrintsItself) {
    EXPECT_EQ(fmt_escape_curly_brackets("a{b}c"), "a{{b}}c");
    EXPECT_EQ(fmt_escape_curly_brackets("a}b"), "a}}b");
    EXPECT_EQ(fmt_escape_curly_brackets("plain"), "plain");
    std::string const tricky = "{0} {:>10} }{";
    // Formatting the escaped text with no arguments must print the original, stray and unmatched
    // braces included.
    EXPECT_EQ(fmt::format(fmt::runtime(fmt_escape_curly_brackets(tricky))), tricky);
}

TEST(CTextPrefix, StopsAtTheFirstNulAndNeverSplitsACharacter) {
    struct prefix_case {
        std::string input;
        std::size_t max_bytes;
        std::string expected;
    };
    std::string const e_acute = "\xC3\xA9";        // two bytes
    std::string const euro = "\xE2\x82\xAC";       // three bytes
    // A cut that lands inside a character backs off to that character's start. For example, "ab"
    // plus the two-byte é cut at 3 bytes would end after its first byte, so only "ab" is kept. The
    // first NUL ends the text, and an input that already ends in a partial character loses it.
    prefix_case const cases[] = {
        {"short", 10, "short"},
        {"exactly", 7, "exactly"},
        {"abcdef", 3, "abc"},
        {"ab" + e_acute, 3, "ab"},           // the cut would fall inside
        {"ab" + e_acute, 4, "ab" + e_acute},  // the character just fits
        {"a" + euro + "b", 3, "a"},
        {"a" + euro + "b", 4, "a" + euro},
        {std::string("ab\0cd", 5), 10, "ab"},
        {std::string("\0x", 2), 10, ""},
        {"ab\xC3", 10, "ab"},                // already cut inside a character
        {"a\xF0\x9F\x98", 10, "a"},
        {"a\xF0\x9F\x98\x80", 10, "a\xF0\x9F\x98\x80"},
        {"anything", 0, ""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c_text_prefix(c.input, c.max_bytes), c.expected) << c.input << " / " << c.max_bytes;
    }
}

}  // namespace
}  // namespace corvelin
