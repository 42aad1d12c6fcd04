#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Files that hold the user's data (reports, identifiers): created readable
// by the owner alone, and never written through a symbolic link that someone
// else planted at the final component of the path.
namespace corvelin::private_files {

// Owns a file descriptor; -1 holds none.
class file_descriptor {
public:
    explicit file_descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~file_descriptor();
    file_descriptor(file_descriptor const&) = delete;
    file_descriptor& operator=(file_descriptor const&) = delete;

    explicit operator bool() const noexcept { return fd_ >= 0; }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// Writes every byte, resuming after interruptions. Safe in a signal handler.
bool write_all(int fd, char const* data, std::size_t size) noexcept;

// Replaces `target` as a whole: the content goes to a new temporary file in
// the same folder (created exclusively, mode 0600), which is then renamed
// over `target`. Readers see the old file or the new one, never a part.
bool replace(std::filesystem::path const& target, std::string_view content, std::error_code& error);

// The first line of `path` without its line feed, at most `limit` bytes;
// no value when the path is not a regular file or cannot be read. With
// `follow_symlink` false a symbolic link at the path is not read.
std::optional<std::string> read_first_line(std::filesystem::path const& path, std::size_t limit,
                                           bool follow_symlink);

}  // namespace corvelin::private_files
