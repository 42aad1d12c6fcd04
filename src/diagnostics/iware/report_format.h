#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

// The line format of the hardware report, built in fixed buffers so that the
// crash path and the normal report write their lines with the same code.
namespace iware::report {

// Where report text goes: a stream for the normal report, a file
// descriptor on the crash path.
class text_sink {
public:
    virtual void write(std::string_view text) = 0;

protected:
    ~text_sink() = default;
};

class ostream_sink final : public text_sink {
public:
    explicit ostream_sink(std::ostream& out) noexcept : out_(out) {}
    void write(std::string_view text) override;

private:
    std::ostream& out_;
};

// Plain write(2) calls: safe in a signal handler. Errors are dropped.
class fd_sink final : public text_sink {
public:
    explicit fd_sink(int fd) noexcept : fd_(fd) {}
    void write(std::string_view text) noexcept override;

private:
    int fd_;
};

// One report line. A line longer than the buffer is cut.
class line {
public:
    static constexpr std::size_t capacity = 1024;

    // Blanks, the label and ": ", together `width` characters.
    static line right_aligned(std::string_view label, std::size_t width) noexcept;
    // Six blanks, the label padded to 24 characters, then ": ".
    static line column(std::string_view label) noexcept;

    line& text(std::string_view value) noexcept;
    line& number(std::uint64_t value) noexcept;
    line& signed_number(std::int64_t value) noexcept;
    line& flag(bool value) noexcept;

    // Ends the line with a line feed and hands it to the sink.
    void end(text_sink& sink);

private:
    line& blanks(std::size_t count) noexcept;

    char data_[capacity + 1];
    std::size_t size_ = 0;
};

// A rule of "-" as long as the title, the title, the rule again.
void heading(text_sink& sink, std::string_view title);
void empty_line(text_sink& sink);

}  // namespace iware::report
