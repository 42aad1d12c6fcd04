#include "foundation/regular_file_read.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace corvelin {
namespace {

using test::scratch_dir;
using outcome = regular_file_text::outcome;

struct read_case {
    char const* name;
    std::function<void(std::filesystem::path const&)> make;
    std::size_t max_bytes;
    bool follow_symlink;
    std::optional<char> stop_after;
    outcome expected;
    std::string text;
    bool whole;
};

void write(std::filesystem::path const& path, std::string const& text) { scratch_dir::write_file(path, text); }

TEST(RegularFileRead, ReadsABoundedPrefixOfRegularFilesOnly) {
    std::vector<read_case> const cases{
        {"missing", [](auto const&) {}, 8, true, std::nullopt, outcome::cannot_open, "", false},
        {"folder", [](auto const& p) { std::filesystem::create_directory(p); }, 8, true, std::nullopt,
         outcome::not_regular, "", false},
        // The open must not wait for a writer that never comes.
        {"fifo", [](auto const& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 8, true, std::nullopt,
         outcome::not_regular, "", false},
        {"whole file", [](auto const& p) { write(p, "abc"); }, 8, true, std::nullopt, outcome::read, "abc", true},
        {"exactly the cap", [](auto const& p) { write(p, "12345678"); }, 8, true, std::nullopt, outcome::read,
         "12345678", true},
        {"over the cap is not read", [](auto const& p) { write(p, "123456789"); }, 8, true, std::nullopt,
         outcome::read, "", false},
        // The read stops with the chunk that holds the stop byte, before the end.
        {"prefix up to the stop byte's chunk", [](auto const& p) { write(p, "one\ntwo\n"); }, 64, true, '\n',
         outcome::read, "one\ntwo\n", false},
        {"prefix without the stop byte", [](auto const& p) { write(p, "one"); }, 64, true, '\n', outcome::read,
         "one", true},
        {"prefix cut at the cap", [](auto const& p) { write(p, std::string(100, 'k')); }, 10, true, '\n',
         outcome::read, std::string(10, 'k'), false},
        {"link followed",
         [](auto const& p) {
             write(p.string() + ".real", "real");
             std::filesystem::create_symlink(p.string() + ".real", p);
         },
         8, true, std::nullopt, outcome::read, "real", true},
        {"link refused",
         [](auto const& p) {
             write(p.string() + ".real", "real");
             std::filesystem::create_symlink(p.string() + ".real", p);
         },
         8, false, std::nullopt, outcome::cannot_open, "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        auto const path = dir.path() / "file";
        c.make(path);
        auto const found = read_regular_file(path, c.max_bytes, c.follow_symlink, c.stop_after);
        EXPECT_EQ(found.result, c.expected);
        EXPECT_EQ(found.text, c.text);
        EXPECT_EQ(found.whole, c.whole);
    }
}

}  // namespace
}  // namespace corvelin
