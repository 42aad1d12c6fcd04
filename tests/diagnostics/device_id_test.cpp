/*
 * Tests unix_impl, which reads a machine identifier from the first of two source files that yields
 * one, turns it into a 64-character hex digest, and caches that digest in a device_id file under
 * the home's product folder. Later calls read the cache before the sources. The DeviceId fixture
 * gives each test a fresh temp_home and scratch_dir, so the sources and the cache start absent.
 * module_with writes only the sources it is given, which lets a test choose which file exists. The
 * tests cover precedence, permissions, rejection of unusable cache contents, and running without a
 * home folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/device_id.h"
#include "foundation/error.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "support/temp_home.h"

namespace {

using corvelin::device_idz::unix_impl;
using corvelin::test::log_capture;
using corvelin::test::scratch_dir;
using corvelin::test::temp_home;
namespace fs = std::filesystem;

// SHA-256 of "abc" and of "xyz".
constexpr char const digest_of_abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char const digest_of_xyz[] = "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282";

// lstat reports the mode of a link itself rather than its target, and the 0777 mask keeps only the
// permission bits.
unsigned mode_of(fs::path const& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

class DeviceId : public ::testing::Test {
protected:
    // With the process mask cleared, the 0600 and 0700 modes checked later are exactly what the
    // code requests, not modes narrowed by the caller's umask.
    void SetUp() override { ::umask(0); }

    // Machine identifiers as the two system files would hold them.
    unix_impl module_with(char const* dbus, char const* etc) {
        // A null argument leaves that source absent, so the module must fall back to the other
        // file or find nothing.
        if (dbus != nullptr) {
            scratch_dir::write_file(sources.path() / "dbus", dbus);
        }
        if (etc != nullptr) {
            scratch_dir::write_file(sources.path() / "etc", etc);
        }
        // Both paths are always passed, dbus first, even when a file was not written; the module
        // itself must cope with a missing path.
        return unix_impl({sources / "dbus", sources / "etc"});
    }

    fs::path cache() const { return home.product_folder() / "device_id"; }

    temp_home home;
    scratch_dir sources;
};

// "abc\n" yields the digest of "abc", so the trailing newline is dropped before hashing. The cache
// file is created 0600 inside a 0700 folder.
TEST_F(DeviceId, DerivedFromTheMachineIdentifierAndSavedPrivately) {
    auto module = module_with(nullptr, "abc\n");
    log_capture capture;
    EXPECT_EQ(module.get_device_id(), digest_of_abc);
    EXPECT_EQ(scratch_dir::read_file(cache()), digest_of_abc);
    EXPECT_EQ(mode_of(cache()), 0600u);
    EXPECT_EQ(mode_of(home.product_folder()), 0700u);
    EXPECT_TRUE(capture.contains(std::string("DeviceID [") + digest_of_abc + "] generated using Corvelin Default"));
    EXPECT_TRUE(capture.contains("Saving DeviceID to: "));
    // Only the identifier file is left in the folder: no temporary remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.product_folder()), fs::directory_iterator()), 1);
}

// dbus holds "xyz" and etc holds "abc", and the result is the digest of "xyz", so the first path
// is preferred.
TEST_F(DeviceId, TheFirstSourceWins) {
    auto module = module_with("xyz", "abc\n");
    EXPECT_EQ(module.get_device_id(), digest_of_xyz);
}

TEST_F(DeviceId, TheCacheIsReadBackAndWins) {
    auto module = module_with(nullptr, "abc\n");
    ASSERT_EQ(module.get_device_id(), digest_of_abc);
    // With the etc source gone, the second call can only get its result from the cache written by
    // the first call.
    fs::remove(sources.path() / "etc");
    log_capture capture;
    EXPECT_EQ(module.get_device_id(), digest_of_abc);
    EXPECT_TRUE(capture.contains(std::string("Cached DeviceID: ") + digest_of_abc));

    // Whatever the first line holds is taken as it is.
    scratch_dir::write_file(cache(), "studio-assigned id\nsecond line");
    // The text after the first newline is ignored.
    EXPECT_EQ(module.get_device_id(), "studio-assigned id");
}

TEST_F(DeviceId, AnEmptyCacheLineIsDerivedAgain) {
    auto module = module_with(nullptr, "abc");
    // An empty file and a file whose first line is empty both count as no cache: the digest is
    // derived again and the cache is overwritten.
    for (char const* content : {"", "\nleft over"}) {
        scratch_dir::write_file(cache(), content);
        EXPECT_EQ(module.get_device_id(), digest_of_abc);
        EXPECT_EQ(scratch_dir::read_file(cache()), digest_of_abc);
    }
}

// A file zeroed by a power loss, or one holding terminal escapes, is no
// identifier: it is derived again and replaced, and its bytes never reach the
// host's log.
TEST_F(DeviceId, ACacheOfNulOrControlBytesIsDerivedAgainAndKeptOutOfTheLog) {
    auto module = module_with(nullptr, "abc");
    // These cases cover NULs, an escape and bell, a trailing CR, a tab, DEL and non-ASCII UTF-8.
    // The cache is rejected whenever its first line holds a byte outside printable ASCII.
    for (std::string const& content : {std::string(64, '\0'), std::string("\0\0\n\0", 4),
                                       std::string("id\x1b[31mRED\x07\xff"), std::string("windows-id\r\n"),
                                       std::string("tab\there"), std::string("del\x7f"), std::string("ger\xc3\xa4t")}) {
        scratch_dir::write_file(cache(), content);
        log_capture capture;
        EXPECT_EQ(module.get_device_id(), digest_of_abc);
        EXPECT_EQ(scratch_dir::read_file(cache()), digest_of_abc);
        // Every captured message must stay within 0x20..0x7e and must not contain "RED", so no
        // part of a rejected cache is echoed.
        for (auto const& message : capture.messages()) {
            for (unsigned char const byte : message) {
                EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "raw byte " << int(byte) << " in: " << message;
            }
            EXPECT_EQ(message.find("RED"), std::string::npos) << message;
        }
    }
    // NULs alone do not make printable text unusable.
    scratch_dir::write_file(cache(), std::string("studio-id\0\0", 11));
    // Trailing NULs are stripped and the text before them is accepted.
    EXPECT_EQ(module.get_device_id(), "studio-id");
}

TEST_F(DeviceId, TheCacheIsReadOnlyFromARegularFileAndBounded) {
    auto module = module_with(nullptr, "abc");
    fs::create_directories(home.product_folder());

    // A link planted in the product folder is neither read nor followed.
    scratch_dir elsewhere;
    scratch_dir::write_file(elsewhere.path() / "target", "planted");
    // A symlink sits where the cache belongs. Its target must stay unchanged, and afterwards the
    // cache path must be a regular file, not the link.
    fs::create_symlink(elsewhere.path() / "target", cache());
    EXPECT_EQ(module.get_device_id(), digest_of_abc);
    EXPECT_EQ(scratch_dir::read_file(elsewhere.path() / "target"), "planted");
    EXPECT_FALSE(fs::is_symlink(cache()));

    // A FIFO does not stall the read.
    fs::remove(cache());
    // Opening a FIFO for reading would normally block until a writer appears; the call must still
    // return the derived digest.
    ASSERT_EQ(::mkfifo(cache().c_str(), 0600), 0);
    EXPECT_EQ(module.get_device_id(), digest_of_abc);

    scratch_dir::write_file(cache(), std::string(5000, 'k'));
    // A 5000-byte line comes back cut to its first 1024 bytes.
    EXPECT_EQ(module.get_device_id(), std::string(1024, 'k'));
}

TEST_F(DeviceId, WithoutAHomeFolderTheWorkingFolderIsReadButNotWritten) {
    scratch_dir cwd;
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    ::unsetenv("HOME");
    auto module = module_with(nullptr, "abc");
    log_capture capture;
    EXPECT_EQ(module.get_device_id(), digest_of_abc);
    // The derived value is returned, but no device_id file is created in the working folder, and
    // an explicit save reports device_id_not_saved.
    EXPECT_FALSE(fs::exists(cwd.path() / "device_id"));
    EXPECT_TRUE(capture.contains("Home \".corvelin\\device_id\" file is not found"));
    EXPECT_EQ(module.save_device_id_file(), corvelin::error::device_id_not_saved);

    scratch_dir::write_file(cwd.path() / "device_id", "from the working folder");
    // A device_id file placed in the working folder is read and wins over the sources.
    EXPECT_EQ(module.get_device_id(), "from the working folder");
}

TEST_F(DeviceId, NoMachineIdentifierGivesNoIdentifier) {
    // The only source has an empty first line, so no identifier exists. get_device_id returns an
    // empty string, generate_device_id reports failure, and nothing is cached.
    auto module = module_with(nullptr, "\nrest");
    log_capture capture;
    EXPECT_EQ(module.get_device_id(), "");
    EXPECT_EQ(module.generate_device_id(), corvelin::error::device_id_generation_failed);
    EXPECT_TRUE(capture.contains("Failed to generate device_id!"));
    EXPECT_FALSE(fs::exists(cache()));
}

// This case runs against the real machine-id paths. When neither file exists the result must be
// empty. Otherwise it must be 64 lowercase hex digits, and a fresh instance with the cache removed
// must derive the same value.
TEST_F(DeviceId, TheSystemsIdentifierGivesAStableDigest) {
    unix_impl module;
    auto const first = module.get_device_id();
    if (!fs::exists("/var/lib/dbus/machine-id") && !fs::exists("/etc/machine-id")) {
        EXPECT_EQ(first, "");
        return;
    }
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}"))) << first;
    fs::remove(cache());
    EXPECT_EQ(unix_impl().get_device_id(), first);
}

}  // namespace
