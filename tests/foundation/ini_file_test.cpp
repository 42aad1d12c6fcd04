#include "foundation/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace corvelin {
namespace {

using test::log_capture;
using test::scratch_dir;

std::string const bom = "\xEF\xBB\xBF";

TEST(IniFile, WritingANewFileGivesTheSignatureSectionAndKey) {
    scratch_dir dir;
    std::string const path = dir / "config.ini";
    write_ini("30", path, "recorder", "fps");
    EXPECT_EQ(scratch_dir::read_file(path), bom + "[recorder]\nfps = 30\n");
    EXPECT_EQ(read_ini(path, "recorder", "fps"), "30");
}

TEST(IniFile, ReplacesInPlaceAndAppendsNewKeysAndSections) {
    scratch_dir dir;
    std::string const path = dir / "config.ini";
    scratch_dir::write_file(path, "; host settings\n[recorder]\nfps=30\nkps = 5\n\n[video]\nstore_video=1\n");

    write_ini("60", path, "recorder", "fps");
    write_ini("10", path, "recorder", "total_seconds");
    write_ini("on", path, "extra", "flag");

    // SimpleIni's blank lines between sections are its own; the content and
    // its order are what matter.
    std::string const written = scratch_dir::read_file(path);
    ASSERT_EQ(written.substr(0, 3), bom);
    std::string lines;
    std::istringstream stream(written.substr(3));
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {
            lines += line + "\n";
        }
    }
    EXPECT_EQ(lines,
              "; host settings\n"
              "[recorder]\nfps = 60\nkps = 5\ntotal_seconds = 10\n"
              "[video]\nstore_video = 1\n"
              "[extra]\nflag = on\n");
    EXPECT_EQ(read_ini(path, "recorder", "fps"), "60");
    EXPECT_EQ(read_ini(path, "video", "store_video"), "1");
}

TEST(IniFile, ReadingMissingThingsGivesTheEmptyText) {
    scratch_dir dir;
    std::string const path = dir / "config.ini";
    scratch_dir::write_file(path, "[recorder]\nfps = 30\nfps = 45\nempty =\n");
    EXPECT_EQ(read_ini("", "recorder", "fps"), "");
    EXPECT_EQ(read_ini(dir / "missing.ini", "recorder", "fps"), "");
    EXPECT_EQ(read_ini(path, "video", "fps"), "");
    EXPECT_EQ(read_ini(path, "recorder", "kps"), "");
    EXPECT_EQ(read_ini(path, "recorder", "empty"), "");
    EXPECT_EQ(read_ini(path, "recorder", "fps"), "45");
}

TEST(IniFile, NamesAreCaseSensitive) {
    scratch_dir dir;
    std::string const path = dir / "config.ini";
    write_ini("30", path, "recorder", "fps");
    write_ini("99", path, "recorder", "FPS");
    EXPECT_EQ(read_ini(path, "Recorder", "fps"), "");
    EXPECT_EQ(read_ini(path, "recorder", "fps"), "30");
    EXPECT_EQ(read_ini(path, "recorder", "FPS"), "99");
}

TEST(IniFile, EmptyPathWritesNothing) {
    scratch_dir dir;
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    write_ini("30", "", "recorder", "fps");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(IniFile, ValuesAndNamesThatCouldAddEntriesAreRefused) {
    scratch_dir dir;
    std::string const path = dir / "config.ini";
    std::string const original = "[recorder]\nfps = 30\n";
    scratch_dir::write_file(path, original);

    struct refused_case {
        std::string value;
        std::string section;
        std::string key;
    };
    refused_case const cases[] = {
        {"1\n[evil]\nkey = 2", "recorder", "fps"},
        {"1\r[evil]", "recorder", "fps"},
        {std::string("1\0evil", 6), "recorder", "fps"},
        {"1", "recorder]\n[evil", "fps"},
        {"1", "recorder", "fps = 2\nkps"},
        {"1", "rec[order", "fps"},
        {"1", "recorder", "a=b"},
        {"1", std::string("rec\0order", 9), "fps"},
    };
    for (auto const& c : cases) {
        log_capture capture;
        write_ini(c.value, path, c.section, c.key);
        EXPECT_EQ(scratch_dir::read_file(path), original);
        auto const lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, CVL_LOG_WARNING);
        if (c.value != "1") {
            EXPECT_EQ(lines[0].second.find("evil"), std::string::npos) << "a refused value reached the log";
        }
    }
    EXPECT_EQ(read_ini(path, "evil", "key"), "");
}

TEST(IniFile, RefusedValueWarningNamesTheKey) {
    scratch_dir dir;
    log_capture capture;
    write_ini("a\nb", dir / "config.ini", "recorder", "fps");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.ini"));
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_NE(capture.messages()[0].find("fps"), std::string::npos);
}

TEST(IniFile, UnreadableExistingFileIsLeftUntouched) {
    scratch_dir dir;
    std::string const path = dir / "config.ini";
    if (::geteuid() == 0) {
        // Permissions do not stop root: a folder in the file's place cannot be
        // read as a file either.
        std::filesystem::create_directory(path);
        scratch_dir::write_file(std::filesystem::path(path) / "inside", "kept");
    } else {
        scratch_dir::write_file(path, "[recorder]\nfps = 30\nkps = 5\n");
        ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    }
    write_ini("60", path, "recorder", "fps");

    if (::geteuid() == 0) {
        EXPECT_TRUE(std::filesystem::is_directory(path));
        EXPECT_EQ(scratch_dir::read_file(std::filesystem::path(path) / "inside"), "kept");
    } else {
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        EXPECT_EQ(scratch_dir::read_file(path), "[recorder]\nfps = 30\nkps = 5\n");
    }
    // Only the target itself is in the folder: no temporary file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1);
}

TEST(IniFile, AFileOverOneMebibyteIsNeitherReadNorRewritten) {
    scratch_dir dir;
    std::string const path = dir / "config.ini";
    std::string const oversized = "[recorder]\nfps = 30\nfiller = " + std::string(std::size_t{1} << 20, 'x') + "\n";
    scratch_dir::write_file(path, oversized);
    log_capture capture;
    EXPECT_EQ(read_ini(path, "recorder", "fps"), "");
    write_ini("60", path, "recorder", "fps");
    EXPECT_EQ(scratch_dir::read_file(path), oversized);
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines()[0].first, CVL_LOG_WARNING);
    EXPECT_NE(capture.messages()[0].find("larger than 1048576 bytes"), std::string::npos) << capture.messages()[0];

    // Exactly at the limit is still a settings file.
    std::string const at_limit = "[recorder]\nfps = 30\n";
    scratch_dir::write_file(path, at_limit + std::string((std::size_t{1} << 20) - at_limit.size(), '\n'));
    EXPECT_EQ(read_ini(path, "recorder", "fps"), "30");
}

// The reader's limit holds for what the library writes too: a file it wrote
// must stay one it can read back.
TEST(IniFile, AWriteThatWouldGrowTheFilePastTheLimitIsRefused) {
    scratch_dir dir;
    std::string const path = dir / "config.ini";
    std::string const original = "[engine]\nname = game\n[recorder]\nfps = 30\n";
    scratch_dir::write_file(path, original);
    std::size_t const limit = std::size_t{1} << 20;
    for (std::size_t const size : {limit, limit - 8, std::size_t{3} << 20}) {
        log_capture capture;
        write_ini(std::string(size, 'x'), path, "recorder", "sub_type");
        EXPECT_EQ(scratch_dir::read_file(path), original) << size;
        ASSERT_EQ(capture.lines().size(), 1u) << size;
        EXPECT_EQ(capture.lines()[0].first, CVL_LOG_WARNING);
        EXPECT_NE(capture.messages()[0].find("[sub_type]"), std::string::npos) << capture.messages()[0];
        EXPECT_NE(capture.messages()[0].find("larger than 1048576 bytes"), std::string::npos) << capture.messages()[0];
    }
    // A value that leaves the whole file within the limit is written.
    std::string const fitting(limit - 200, 'y');
    write_ini(fitting, path, "recorder", "sub_type");
    EXPECT_LE(std::filesystem::file_size(path), limit);
    EXPECT_EQ(read_ini(path, "recorder", "sub_type"), fitting);
    EXPECT_EQ(read_ini(path, "engine", "name"), "game");
}

TEST(IniFile, RewriteKeepsThePermissionsAndWritesThroughALink) {
    scratch_dir dir;
    std::string const real = dir / "real.ini";
    std::string const link = dir / "link.ini";
    scratch_dir::write_file(real, "[recorder]\nfps = 30\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    std::filesystem::create_symlink(real, link);

    write_ini("60", link, "recorder", "fps");

    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_ini(real, "recorder", "fps"), "60");
    struct stat attributes {};
    ASSERT_EQ(::stat(real.c_str(), &attributes), 0);
    EXPECT_EQ(attributes.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              2);
}

TEST(IniFile, MissingFolderWritesNothing) {
    scratch_dir dir;
    write_ini("30", dir / "no/such/config.ini", "recorder", "fps");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

}  // namespace
}  // namespace corvelin
