/*
 * Tests u8path, a path wrapper built from UTF-8 text, wide text or a std::filesystem::path. It
 * converts back to a UTF-8 std::string and exposes the underlying path.
 */
#include "foundation/u8path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace corvelin {
namespace {

TEST(U8Path, TextGoesInAndOutUnchanged) {
    std::string const utf8 = "/home/j\xC3\xBCrgen/.corvelin/";
    // The bytes of the non-ASCII name come back unchanged through each constructor.
    EXPECT_EQ(std::string(u8path(utf8)), utf8);
    EXPECT_EQ(std::string(u8path(utf8.c_str())), utf8);
    EXPECT_EQ(std::string(u8path(std::filesystem::path(utf8))), utf8);
    EXPECT_EQ(u8path(utf8).path(), std::filesystem::path(utf8));
}

TEST(U8Path, NullTextsGiveTheEmptyPath) {
    // Null narrow or wide pointers give an empty path, both on construction and on assignment.
    EXPECT_TRUE(u8path(static_cast<char const*>(nullptr)).path().empty());
    u8path path("something");
    path = static_cast<char const*>(nullptr);
    EXPECT_TRUE(path.path().empty());
    path = "something";
    path = static_cast<wchar_t const*>(nullptr);
    EXPECT_TRUE(path.path().empty());
}

TEST(U8Path, WideTextConvertsOrThrows) {
    u8path path;
    path = L"dir/file.txt";
    EXPECT_EQ(std::string(path), "dir/file.txt");
    wchar_t const lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    // 0xD800 on its own cannot be converted to UTF-8, so assigning it throws.
    EXPECT_THROW(path = lone_surrogate, std::filesystem::filesystem_error);
}

TEST(U8Path, JoinFollowsThePlatformRules) {
    struct join_case {
        std::string left;
        std::string right;
        std::string expected;
    };
    // Joining follows std::filesystem::path. An absolute right side replaces the left, an empty
    // left gives the right, and an empty right adds a trailing separator.
    join_case const cases[] = {
        {"/home/user", ".corvelin/", "/home/user/.corvelin/"},
        {"/home/user/", "sdk", "/home/user/sdk"},
        {"", ".corvelin/", ".corvelin/"},
        {"/home/user", "/tmp/abs", "/tmp/abs"},
        {"relative", "", "relative/"},
    };
    for (auto const& c : cases) {
        // The right side may be a u8path, a std::filesystem::path, a std::string or a C string,
        // and all give the same result.
        EXPECT_EQ(std::string(u8path(c.left) / u8path(c.right)), c.expected) << c.left << " / " << c.right;
        EXPECT_EQ(std::string(u8path(c.left) / std::filesystem::path(c.right)), c.expected);
        EXPECT_EQ(std::string(u8path(c.left) / c.right), c.expected);
        EXPECT_EQ(std::string(u8path(c.left) / c.right.c_str()), c.expected);
    }
}

TEST(U8Path, ClearEmptiesThePath) {
    u8path path("/tmp/x");
    path.clear();
    EXPECT_TRUE(path.path().empty());
    EXPECT_EQ(std::string(path), "");
}

}  // namespace
}  // namespace corvelin
