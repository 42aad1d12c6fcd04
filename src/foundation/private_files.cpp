#include "foundation/private_files.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int open_for_writing(char const* path) noexcept {
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, owner_only);
}

bool write_all(int fd, char const* data, std::size_t size) noexcept {
    while (size > 0) {
        ssize_t const written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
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
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error.assign(errno, std::generic_category());
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> read_first_line(std::filesystem::path const& path, std::size_t limit,
                                           bool follow_symlink) {
    // Non-blocking, so a FIFO planted at the path cannot stall the open.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (!follow_symlink) {
        flags |= O_NOFOLLOW;
    }
    file_descriptor file(::open(path.c_str(), flags));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::string text(limit, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        ssize_t const got = ::read(file.get(), text.data() + filled, limit - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
        if (text.find('\n', filled - static_cast<std::size_t>(got)) < filled) {
            break;
        }
    }
    text.resize(filled);
    auto const feed = text.find('\n');
    if (feed != std::string::npos) {
        text.resize(feed);
    }
    return text;
}

}  // namespace corvelin::private_files
