/*
 * Tests file and folder helpers. They cover locating the user folder from HOME and creating the
 * product folder under it, existence, directory and size checks, directory creation, copying a
 * file into a folder, and listing the entries of a folder whose names hold a given part. Each test
 * makes its own scratch folders, and a log_capture checks which helpers log, at what severity and
 * with what text.
 */
#include "foundation/utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/file_manip.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace corvelin::utils {
namespace {

using test::log_capture;
using test::scratch_dir;

TEST(HomeFolder, SetHomeGivesTheProductFolderAndCreatesIt) {
    // The user folder is read from HOME, so pointing HOME at a scratch folder keeps the product
    // folder out of the real home.
    scratch_dir home;
    ::setenv("HOME", home.path().c_str(), 1);
    log_capture capture;

    auto const user = get_current_user_folder();
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->path(), home.path());

    auto const folder = get_corvelin_folder();
    ASSERT_TRUE(folder.has_value());
    // The product folder is the user folder plus "/.corvelin/" with a trailing separator, and it
    // exists on disk after the call.
    EXPECT_EQ(std::string(*folder), home.path().generic_string() + "/.corvelin/");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".corvelin"));
    // A second call finds the folder already there.
    EXPECT_EQ(get_corvelin_folder().value().path(), folder->path());
    // Finding or creating the folder logs nothing.
    EXPECT_TRUE(capture.lines().empty());
}

TEST(HomeFolder, UnsetHomeGivesNoFolderAndNoLog) {
    scratch_dir cwd;
    // Moving into a scratch folder means any folder created by mistake would show up in the
    // working folder.
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    ::unsetenv("HOME");
    log_capture capture;
    EXPECT_FALSE(get_current_user_folder().has_value());
    EXPECT_FALSE(get_corvelin_folder().has_value());
    // With HOME unset, nothing is created, not even relative to the working folder.
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(HomeFolder, EmptyHomeGivesTheRelativeFolderUnderTheWorkingFolder) {
    scratch_dir cwd;
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    ::setenv("HOME", "", 1);
    auto const user = get_current_user_folder();
    ASSERT_TRUE(user.has_value());
    EXPECT_TRUE(user->path().empty());
    auto const folder = get_corvelin_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(std::string(*folder), ".corvelin/");
    // The relative ".corvelin/" is created under the working folder set above.
    EXPECT_TRUE(std::filesystem::is_directory(cwd.path() / ".corvelin"));
}

TEST(HomeFolder, AFileInThePlaceOfTheFolderGivesNoFolderAndAWarning) {
    scratch_dir home;
    // A regular file that already has the folder's name makes creating the folder fail.
    scratch_dir::write_file(home.path() / ".corvelin", "not a folder");
    ::setenv("HOME", home.path().c_str(), 1);
    log_capture capture;
    EXPECT_FALSE(get_corvelin_folder().has_value());
    auto const lines = capture.lines();
    // Exactly one warning is logged. Its text starts with the fixed message and the error number,
    // and it names the path with its trailing separator.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, CVL_LOG_WARNING);
    EXPECT_EQ(lines[0].second.rfind("Failed to create directories in check_or_create_directories function...\n"
                                    "error number: ",
                                    0),
              0u);
    EXPECT_NE(lines[0].second.find("path: " + home.path().generic_string() + "/.corvelin/"), std::string::npos);
}

TEST(FileHelpers, AnswersForFilesFoldersAndMissingPaths) {
    scratch_dir dir;
    scratch_dir::write_file(dir.path() / "five.txt", "12345");
    u8path const file(dir / "five.txt");
    u8path const folder(dir.path());
    u8path const missing(dir / "missing");

    log_capture capture;
    // file_exists is true for a folder as well as for a file.
    EXPECT_TRUE(file_exists(file));
    EXPECT_TRUE(file_exists(folder));
    EXPECT_FALSE(is_directory(file));
    EXPECT_TRUE(is_directory(folder));
    EXPECT_EQ(file_size(file), 5u);
    // An existing folder counts as success and logs nothing.
    EXPECT_TRUE(check_or_create_directories(folder));
    EXPECT_TRUE(capture.lines().empty());

    EXPECT_FALSE(file_exists(missing));
    // A missing path makes file_exists false without logging.
    EXPECT_TRUE(capture.lines().empty());

    EXPECT_FALSE(is_directory(missing));
    // For a missing path, is_directory gives false and file_size gives 0. Each logs one message
    // that carries the error category and the path.
    EXPECT_EQ(file_size(missing), 0u);
    auto const messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Failed to check if path is directory in is_directory function...\n", 0), 0u);
    EXPECT_EQ(messages[1].rfind("Failed to check for file size...\n", 0), 0u);
    for (auto const& message : messages) {
        EXPECT_NE(message.find("\ncategory: generic\npath: " + std::string(missing)), std::string::npos) << message;
    }
}

TEST(FileHelpers, CreatesNestedFolders) {
    scratch_dir dir;
    // Creates every missing level in one call.
    EXPECT_TRUE(check_or_create_directories(u8path(dir / "a/b/c")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a/b/c"));
}

TEST(CopyFile, CopiesUnderTheSourceNameOrTheGivenName) {
    scratch_dir dir;
    std::filesystem::create_directory(dir.path() / "target");
    scratch_dir::write_file(dir.path() / "report.txt", "report");
    u8path const source(dir / "report.txt");
    u8path const target(dir / "target");

    // An empty name keeps the source's file name in the target folder; a given name is used
    // instead.
    EXPECT_EQ(copy_file(source, target, u8path(), std::filesystem::copy_options::none), error::success);
    EXPECT_EQ(scratch_dir::read_file(dir.path() / "target/report.txt"), "report");
    EXPECT_EQ(copy_file(source, target, u8path("renamed.txt"), std::filesystem::copy_options::none), error::success);
    EXPECT_EQ(scratch_dir::read_file(dir.path() / "target/renamed.txt"), "report");
}

TEST(CopyFile, MissingSourceCopiesNothingAndSucceeds) {
    scratch_dir dir;
    log_capture capture;
    // A missing source is not an error: nothing is copied and nothing is logged.
    EXPECT_EQ(copy_file(u8path(dir / "missing.txt"), u8path(dir.path()), u8path("copy.txt"),
                        std::filesystem::copy_options::none),
              error::success);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "copy.txt"));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(CopyFile, ExistingTargetFailsWithOneInfoLine) {
    scratch_dir dir;
    scratch_dir::write_file(dir.path() / "report.txt", "new");
    std::filesystem::create_directory(dir.path() / "target");
    scratch_dir::write_file(dir.path() / "target/report.txt", "old");
    log_capture capture;

    // With copy_options::none, an existing target is not overwritten and the call fails.
    EXPECT_EQ(copy_file(u8path(dir / "report.txt"), u8path(dir / "target"), u8path(),
                        std::filesystem::copy_options::none),
              error::file_copy_failed);

    EXPECT_EQ(scratch_dir::read_file(dir.path() / "target/report.txt"), "old");
    auto const lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, CVL_LOG_INFO);
    // The info line gives the system message for an existing file and both paths. The target path
    // is the folder joined with the source name.
    EXPECT_EQ(lines[0].second, "Failure on copy file, reason: " + std::make_error_code(std::errc::file_exists).message() +
                                   "\nsource path: " + (dir / "report.txt") +
                                   "\ntarget path: " + (dir / "target/report.txt"));
}

TEST(FindFile, AppendsEntriesWhoseNameHoldsThePart) {
    scratch_dir dir;
    for (char const* name : {"crash_1.dmp", "crash_2.dmp", "notes.txt"}) {
        scratch_dir::write_file(dir.path() / name, "x");
    }
    std::filesystem::create_directory(dir.path() / "crash_folder");
    scratch_dir::write_file(dir.path() / "crash_folder/crash_3.dmp", "x");

    std::vector<std::string> found{"kept"};
    // Appends to the vector, leaving "kept" in front. Only entries directly in the folder whose
    // names contain ".dmp" are added, so crash_3.dmp inside crash_folder is not.
    file_manip::find_file(found, ".dmp", dir.path().string());
    // The listing order is not fixed, so the new entries are sorted before comparing.
    std::sort(found.begin() + 1, found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"kept", dir / "crash_1.dmp", dir / "crash_2.dmp"}));

    std::vector<std::string> all;
    file_manip::find_file(all, "", dir.path().string());
    // An empty part matches every entry in the folder, the subfolder included: three files plus
    // crash_folder.
    EXPECT_EQ(all.size(), 4u);
}

TEST(FindFile, UnopenableFolderThrows) {
    scratch_dir dir;
    std::vector<std::string> found;
    // A folder that cannot be opened throws instead of leaving the vector unchanged.
    EXPECT_THROW(file_manip::find_file(found, "", dir / "missing"), std::filesystem::filesystem_error);
    EXPECT_TRUE(file_manip::get_application_path().empty());
    EXPECT_TRUE(file_manip::get_application_dir().empty());
}

}  // namespace
}  // namespace corvelin::utils
