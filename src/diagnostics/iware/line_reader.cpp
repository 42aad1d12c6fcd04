/*
 * begin_ and end_ bound the bytes read but not yet handed out. at_end_ records that read gave
 * nothing more, and skipping_rest_ marks an overlong line whose start was handed out and whose
 * tail is dropped.
 */
#include "diagnostics/iware/line_reader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace iware::detail {

line_reader::line_reader(char const* path) noexcept : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}

line_reader::~line_reader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Moves the unread bytes to the front, then reads into the room behind them, retrying when a
// signal interrupts the read. End of file or any other error sets at_end_.
bool line_reader::fill() noexcept {
    if (begin_ > 0) {
        std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        ssize_t const got = ::read(fd_, buffer_ + end_, capacity - end_);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        at_end_ = true;
        return false;
    }
}

bool line_reader::next(std::string_view& line) noexcept {
    if (fd_ < 0) {
        return false;
    }
    for (;;) {
        auto const* const start = buffer_ + begin_;
        auto const* const feed = static_cast<char const*>(std::memchr(start, '\n', end_ - begin_));
        if (feed != nullptr) {
            line = std::string_view(start, static_cast<std::size_t>(feed - start));
            begin_ = static_cast<std::size_t>(feed - buffer_) + 1;
            // This line feed ends the tail of an overlong line, so the bytes before it are
            // dropped.
            if (skipping_rest_) {
                skipping_rest_ = false;
                continue;
            }
            return true;
        }
        if (at_end_) {
            if (begin_ == end_ || skipping_rest_) {
                begin_ = end_;
                return false;
            }
            line = std::string_view(start, end_ - begin_);
            begin_ = end_;
            return true;
        }
        // Checked before fill(): with the buffer full there is no room, so read would return 0 and
        // mark the file ended. A 2500-byte line hands out its first 1024 bytes and skips the rest.
        if (begin_ == 0 && end_ == capacity) {
            // A line that fills the whole buffer: hand out what fits.
            bool const first_part = !skipping_rest_;
            begin_ = end_ = 0;
            skipping_rest_ = true;
            if (first_part) {
                line = std::string_view(buffer_, capacity);
                return true;
            }
            continue;
        }
        fill();
    }
}

}  // namespace iware::detail
