/*
 * Builds report text in line, a fixed buffer that cuts anything past its capacity, and writes each
 * finished line to a text_sink: ostream_sink writes to a stream, fd_sink to a file descriptor.
 */
#include "diagnostics/iware/report_format.h"

#include <cstring>
#include <ostream>

#include "foundation/private_files.h"

namespace iware::report {

namespace {

constexpr std::size_t column_indent = 6;
constexpr std::size_t column_label_width = 24;

}  // namespace

void ostream_sink::write(std::string_view text) { out_.write(text.data(), static_cast<std::streamsize>(text.size())); }

void fd_sink::write(std::string_view text) noexcept {
    corvelin::private_files::write_all(fd_, text.data(), text.size());
}

line line::right_aligned(std::string_view label, std::size_t width) noexcept {
    line made;
    // The 2 counts the ": " after the label: "Width" at width 22 gets 22 - 7 = 15 blanks, and a
    // label that does not fit gets none.
    std::size_t const used = label.size() + 2;
    made.blanks(used < width ? width - used : 0).text(label).text(": ");
    return made;
}

line line::column(std::string_view label) noexcept {
    line made;
    // Six blanks, the label, blanks up to 24 label characters, then ": "; longer labels get no
    // padding.
    made.blanks(column_indent).text(label);
    made.blanks(label.size() < column_label_width ? column_label_width - label.size() : 0).text(": ");
    return made;
}

line& line::blanks(std::size_t count) noexcept {
    std::size_t const taken = count < capacity - size_ ? count : capacity - size_;
    std::memset(data_ + size_, ' ', taken);
    size_ += taken;
    return *this;
}

line& line::text(std::string_view value) noexcept {
    std::size_t const taken = value.size() < capacity - size_ ? value.size() : capacity - size_;
    std::memcpy(data_ + size_, value.data(), taken);
    size_ += taken;
    return *this;
}

line& line::number(std::uint64_t value) noexcept {
    // Digits are made lowest first, then reversed. Twenty places hold the largest 64-bit value, so
    // 0 gives "0" and 1234 gives "1234".
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char ordered[20];
    for (std::size_t i = 0; i < count; ++i) {
        ordered[i] = digits[count - 1 - i];
    }
    return text(std::string_view(ordered, count));
}

line& line::signed_number(std::int64_t value) noexcept {
    if (value < 0) {
        text("-");
        // Negated in unsigned arithmetic, so the lowest value stays exact.
        return number(~static_cast<std::uint64_t>(value) + 1);
    }
    return number(static_cast<std::uint64_t>(value));
}

line& line::flag(bool value) noexcept { return text(value ? "1" : "0"); }

void line::end(text_sink& sink) {
    // The line feed is added only here, so end() writes size_ + 1 bytes.
    data_[size_] = '\n';
    sink.write(std::string_view(data_, size_ + 1));
}

void heading(text_sink& sink, std::string_view title) {
    // The rule has one dash per title byte and is written above and below the title: "System" gets
    // "------".
    line rule;
    for (std::size_t i = 0; i < title.size(); ++i) {
        rule.text("-");
    }
    rule.end(sink);
    line().text(title).end(sink);
    rule.end(sink);
}

void empty_line(text_sink& sink) { sink.write("\n"); }

}  // namespace iware::report
