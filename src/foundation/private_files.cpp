/*
 * Creates and reads files meant for their owner alone. replace writes a hidden temporary with a
 * unique name next to the target through write_all and closes it through file_descriptor. It then
 * renames the temporary over the target. On any failure it removes the temporary and passes errno
 * to the caller's error_code. read_first_line goes through read_regular_file and stops at the
 * first line feed.
 */
#include "foundation/private_files.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/regular_file_read.h"
#include "foundation/uuid.h"

namespace corvelin::private_files {

namespace {

constexpr mode_t owner_only = 0600;

}  // namespace

file_descriptor::~file_descriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool write_all(int fd, char const* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t const written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes counts as failure, so a descriptor that takes nothing cannot make the
        // loop spin forever.
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool replace(std::filesystem::path const& target, std::string_view content, std::error_code& error) {
    error.clear();
    // Kept in the target's folder so the rename stays on one file system. The uuid keeps another
    // writer's temporary out of the way, and O_EXCL fails rather than reuse an existing name.
    auto const temporary =
        target.parent_path() / ("." + target.filename().string() + "." + generate_uuid() + ".tmp");
    {
        file_descriptor file(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only));
        if (!file) {
            error.assign(errno, std::generic_category());
            return false;
        }
        if (!write_all(file.get(), content.data(), content.size())) {
            error.assign(errno != 0 ? errno : EIO, std::generic_category());
            ::unlink(temporary.c_str());
            return false;
        }
    }
    // The block above has already closed the descriptor, so the renamed file is complete.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error.assign(errno, std::generic_category());
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> read_first_line(std::filesystem::path const& path, std::size_t limit,
                                           bool follow_symlink) {
    auto file = read_regular_file(path, limit, follow_symlink, '\n');
    // Any other outcome, such as a path that is not a regular file or a failed read, gives no
    // value.
    if (file.result != regular_file_text::outcome::read) {
        return std::nullopt;
    }
    auto const feed = file.text.find('\n');
    if (feed != std::string::npos) {
        file.text.resize(feed);
    }
    return std::move(file.text);
}

}  // namespace corvelin::private_files
