#pragma once

#include <cstddef>
#include <string_view>

namespace iware::detail {

// Reads a text file line by line through one fixed buffer with plain system
// calls: no allocation and no lock, so the crash path can use it as well as
// the gatherer. A line longer than the buffer is cut to the buffer's length
// and the rest of it skipped.
class line_reader {
public:
    static constexpr std::size_t capacity = 1024;

    explicit line_reader(char const* path) noexcept;
    ~line_reader();

    line_reader(line_reader const&) = delete;
    line_reader& operator=(line_reader const&) = delete;

    bool is_open() const noexcept { return fd_ >= 0; }

    // The next line without its line feed; false at the end of the file.
    // The view stays valid until the next call.
    bool next(std::string_view& line) noexcept;

private:
    bool fill() noexcept;

    int fd_;
    char buffer_[capacity];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    bool skipping_rest_ = false;
};

}  // namespace iware::detail
