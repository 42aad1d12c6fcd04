/*
 * Tests the path helpers. Temp folders are made under the product folder's sdk folder with UUID
 * names, and removal takes only the latest one. Relative-to-absolute conversion is checked for
 * return codes 0, 70, 69 and 68 and for the required length it reports. Session id alias folders
 * take their name from an environment variable and refuse unsafe names. Each test uses temp_home
 * for an isolated home folder and log_capture to check the exact log lines.
 */
#include "corvelin/cvl_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "support/temp_home.h"

namespace corvelin {
namespace {

namespace fs = std::filesystem;
using test::log_capture;
using test::scratch_dir;
using test::temp_home;

// temp_dir tracks only the folder made last: removal deletes that one and leaves earlier ones on
// disk.
TEST(TempDir, EachCallMakesAFreshUuidFolderAndRemovalTakesOnlyTheLatest) {
    temp_home home;
    log_capture capture;
    std::string const first = cvl_generate_temp_dir();
    std::string const second = cvl_generate_temp_dir();
    // The product folder, then "sdk", then a lowercase hex UUID in 8-4-4-4-12 groups.
    std::regex const layout(home.product_folder().generic_string() +
                            "/sdk/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first, layout)) << first;
    EXPECT_TRUE(std::regex_match(second, layout)) << second;
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_EQ(temp_dir::get(), second);
    EXPECT_TRUE(capture.contains("Temp directory created: " + second));

    // A file is put inside so the check below shows that removal also takes a folder that is not
    // empty.
    scratch_dir::write_file(fs::path(second) / "capture.bin", "data");
    cvl_remove_temp_dir();
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::is_directory(first));
    // The removed path is still reported after removal; the setting is not cleared.
    EXPECT_EQ(temp_dir::get(), second);
    cvl_remove_temp_dir();  // nothing left to remove
    EXPECT_TRUE(fs::is_directory(first));
}

// Both failures answer an empty string rather than nullptr, and neither overwrites the temp_dir
// value set beforehand.
TEST(TempDir, WithoutAProductFolderNothingIsMade) {
    // A known earlier value, so any overwrite by a failed call would show.
    temp_dir::set("/kept/earlier");
    ::unsetenv("HOME");
    char const* const answer = cvl_generate_temp_dir();
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "");
    EXPECT_EQ(temp_dir::get(), "/kept/earlier");

    // "sdk" cannot be made where a file stands.
    temp_home home;
    // The product folder exists, so only the file named "sdk" can make the call fail.
    fs::create_directories(home.product_folder());
    scratch_dir::write_file(home.product_folder() / "sdk", "");
    EXPECT_STREQ(cvl_generate_temp_dir(), "");
    EXPECT_EQ(temp_dir::get(), "/kept/earlier");
}

// Neither branch normalises: "/already/../absolute" comes back as it was, and a relative input is
// joined to the working folder with one "/", keeping its "../" and "./". The required length
// counts the terminator, so "plain" needs the working folder's length plus 7.
TEST(PathConversion, AbsoluteInputIsKeptAndRelativeInputJoinsTheWorkingFolder) {
    std::string const cwd = fs::current_path().generic_string();
    struct conversion_case {
        char const* input;
        std::string expected;
    };
    for (auto const& c : std::vector<conversion_case>{
             {"/already/../absolute", "/already/../absolute"},
             {"../up/./file.txt", cwd + "/../up/./file.txt"},
             {"plain", cwd + "/plain"},
         }) {
        // Large enough for every case here, so only the content is tested.
        char buffer[4096];
        std::uint64_t required = 0;
        EXPECT_EQ(cvl_convert_relative_path_to_absolute(c.input, buffer, sizeof buffer, &required), 0) << c.input;
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(required, c.expected.size() + 1);
    }
}

// The input is 10 bytes and needs 11 with its terminator. With room for 10 the answer is 70,
// required is still set to 11, and buffer[0] stays 'x': nothing is written. With room for 11 it
// fits exactly, and buffer[11] stays 'x', showing nothing is written past the terminator. A
// nullptr for required is accepted.
TEST(PathConversion, TheRequiredLengthIsSetBeforeTheFitTest) {
    char const* const input = "/123456789";  // 10 bytes
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    std::uint64_t required = 0;
    log_capture capture;
    EXPECT_EQ(cvl_convert_relative_path_to_absolute(input, buffer, 10, &required), 70);
    EXPECT_EQ(required, 11u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_TRUE(capture.contains("Path truncation: the absolute path is longer than max_abs_path_len"));

    EXPECT_EQ(cvl_convert_relative_path_to_absolute(input, buffer, 11, nullptr), 0);
    EXPECT_STREQ(buffer, input);
    EXPECT_EQ(buffer[11], 'x');
}

// Each of the three invalid inputs answers 69 and leaves the buffer as it was.
TEST(PathConversion, InvalidArgumentsGive69) {
    char buffer[8] = "keep";
    log_capture capture;
    EXPECT_EQ(cvl_convert_relative_path_to_absolute(nullptr, buffer, sizeof buffer, nullptr), 69);
    EXPECT_EQ(cvl_convert_relative_path_to_absolute("a", nullptr, sizeof buffer, nullptr), 69);
    EXPECT_EQ(cvl_convert_relative_path_to_absolute("a", buffer, 0, nullptr), 69);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_TRUE(capture.contains(
        "Invalid input: nullptr was passed for relative_path, out_abs_path, or max_abs_path_len is 0"));
}

// The working folder is deleted while still current, so the working folder cannot be read. The
// answer is 68, and neither the buffer nor required is touched.
TEST(PathConversion, AVanishedWorkingFolderGives68) {
    scratch_dir dir;
    fs::path const gone = dir.path() / "gone";
    fs::create_directory(gone);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    fs::remove(gone);
    char buffer[64] = "keep";
    std::uint64_t required = 0;
    log_capture capture;
    EXPECT_EQ(cvl_convert_relative_path_to_absolute("file", buffer, sizeof buffer, &required), 68);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(required, 0u);
    EXPECT_TRUE(capture.contains("Cannot convert relative path file, error: "));
    // Moves back into a folder that exists so later tests have a working folder.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
}

// The variable unset gives "session_ids", a value gives that folder, and an empty value puts the
// session folder straight into the product folder. Calling twice with the same id must still leave
// the folder in place, with exactly two messages captured, the second being the creation line.
TEST(AliasFolder, IsMadeUnderTheAliasNameFromTheEnvironmentOrSessionIds) {
    struct alias_case {
        char const* variable;  // nullptr: unset
        std::string folder;
    };
    for (auto const& c : std::vector<alias_case>{{nullptr, "session_ids"}, {"hub_alias", "hub_alias"}, {"", ""}}) {
        temp_home home;
        if (c.variable != nullptr) {
            ::setenv("CORVELIN_HUB_SESSION_ID_ALIAS", c.variable, 1);
        } else {
            ::unsetenv("CORVELIN_HUB_SESSION_ID_ALIAS");
        }
        log_capture capture;
        cvl_generate_session_id_alias_folder("7f3a-session");
        cvl_generate_session_id_alias_folder("7f3a-session");
        fs::path const expected = home.product_folder() / c.folder / "7f3a-session";
        EXPECT_TRUE(fs::is_directory(expected)) << expected;
        auto const messages = capture.messages();
        ASSERT_EQ(messages.size(), 2u);
        // An empty alias adds no extra "/" segment to the logged path.
        EXPECT_EQ(messages[1], "Corvelin Hub session id alias folder created: " +
                                   (home.product_folder().generic_string() + "/") +
                                   (c.folder.empty() ? "" : c.folder + "/") + "7f3a-session");
    }
}

// Refuses an empty or null id, anything but a single folder name (".", "..", absolute paths or
// ones with "/"), and ids holding control characters, DEL included. Each refusal gives exactly one
// warning line, and no folder appears inside or outside the product folder.
TEST(AliasFolder, RefusesAnythingButOneFolderName) {
    temp_home home;
    ::unsetenv("CORVELIN_HUB_SESSION_ID_ALIAS");
    struct refused_case {
        char const* session_id;
        char const* message;
    };
    for (auto const& c : std::vector<refused_case>{
             {nullptr, "Skipped generating session ID alias: session_id is empty"},
             {"", "Skipped generating session ID alias: session_id is empty"},
             {".", "Skipped generating session ID alias: session_id is not a single folder name"},
             {"..", "Skipped generating session ID alias: session_id is not a single folder name"},
             {"../../escape", "Skipped generating session ID alias: session_id is not a single folder name"},
             {"/tmp/escape", "Skipped generating session ID alias: session_id is not a single folder name"},
             {"a/b", "Skipped generating session ID alias: session_id is not a single folder name"},
             {"id\r\nforged", "Skipped generating session ID alias: session_id holds control characters"},
             {"tab\there", "Skipped generating session ID alias: session_id holds control characters"},
             {"bell\x07", "Skipped generating session ID alias: session_id holds control characters"},
             {"esc\x1b[31m", "Skipped generating session ID alias: session_id holds control characters"},
             {"del\x7f", "Skipped generating session ID alias: session_id holds control characters"},
         }) {
        log_capture capture;
        cvl_generate_session_id_alias_folder(c.session_id);
        auto const lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, CVL_LOG_WARNING);
        EXPECT_EQ(lines[0].second, c.message);
    }
    EXPECT_FALSE(fs::exists(home.product_folder() / "session_ids"));
    EXPECT_FALSE(fs::exists(home.path() / "escape"));
}

// The alias name comes from the environment, but a folder named by a session
// identifier may only ever be made inside the product folder.
TEST(AliasFolder, AnAliasNameLeadingOutOfTheProductFolderIsRefused) {
    // The alias may be an absolute path outside, "..", or a path such as "inner/../../up" that
    // only leads out after its ".." steps are taken. Each is refused with one warning and nothing
    // is made.
    temp_home home;
    std::string const outside = (home.path() / "outside").string();
    for (std::string const& alias : {outside, std::string(".."), std::string("inner/../../up")}) {
        ::setenv("CORVELIN_HUB_SESSION_ID_ALIAS", alias.c_str(), 1);
        log_capture capture;
        cvl_generate_session_id_alias_folder("session");
        auto const lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << alias;
        EXPECT_EQ(lines[0].first, CVL_LOG_WARNING);
        EXPECT_EQ(lines[0].second,
                  "Skipped generating session ID alias: the alias folder name leads out of the product folder");
    }
    EXPECT_FALSE(fs::exists(home.path() / "outside"));
    EXPECT_FALSE(fs::exists(home.path() / "session"));
    EXPECT_FALSE(fs::exists(home.path() / "up"));

    // A nested alias inside the product folder is fine.
    ::setenv("CORVELIN_HUB_SESSION_ID_ALIAS", "hub/./ids", 1);
    // "hub/./ids" stays inside, so it is accepted and the folder lands at hub/ids.
    cvl_generate_session_id_alias_folder("session");
    EXPECT_TRUE(fs::is_directory(home.product_folder() / "hub/ids/session"));
}

// The alias name is refused for the same control characters as a session
// identifier: every listing, log and shell that shows the folder would carry
// them.
TEST(AliasFolder, AnAliasNameWithControlCharactersIsRefused) {
    // The last case puts the control character in a nested segment, so every segment is checked,
    // not just the first.
    temp_home home;
    for (std::string const& alias : {std::string("al\nias"), std::string("al\ria"), std::string("esc\x1b[31m"),
                                     std::string("tab\tbed"), std::string("hub/del\x7f")}) {
        ::setenv("CORVELIN_HUB_SESSION_ID_ALIAS", alias.c_str(), 1);
        log_capture capture;
        cvl_generate_session_id_alias_folder("session");
        auto const lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, CVL_LOG_WARNING);
        EXPECT_EQ(lines[0].second, "Skipped generating session ID alias: the alias folder name holds control characters");
    }
    // Passes if the product folder is missing or empty.
    EXPECT_FALSE(fs::exists(home.product_folder()) && !fs::is_empty(home.product_folder()))
        << "no folder was made";
}

// Without HOME the call is silent: no warning, unlike a refused id or alias.
TEST(AliasFolder, WithoutHomeNothingIsMadeOrLogged) {
    ::unsetenv("HOME");
    log_capture capture;
    cvl_generate_session_id_alias_folder("session");
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace corvelin
