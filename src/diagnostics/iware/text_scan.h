#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Small parsing steps shared by the device layer's readers. None of them
// allocates or looks at the locale.
namespace iware::detail {

inline bool starts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.substr(0, prefix.size()) == prefix;
}

inline bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads an unsigned decimal number at `pos` the way strtoul does: leading
// white space skipped, digits read up to the first other character. Without
// a digit the answer is 0 and `pos` stays where it was; a number too large
// for 64 bits saturates.
inline std::uint64_t read_unsigned(std::string_view text, std::size_t& pos) noexcept {
    std::size_t at = pos;
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    if (at >= text.size() || text[at] < '0' || text[at] > '9') {
        return 0;
    }
    std::uint64_t value = 0;
    bool saturated = false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        auto const digit = static_cast<std::uint64_t>(text[at] - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            saturated = true;
        } else if (!saturated) {
            value = value * 10 + digit;
        }
    }
    pos = at;
    return saturated ? UINT64_MAX : value;
}

// The text after the first "=", or the whole text without one.
inline std::string_view after_equals(std::string_view line) noexcept {
    auto const sign = line.find('=');
    return sign == std::string_view::npos ? line : line.substr(sign + 1);
}

// Up to four version numbers "a.b.c.d". Reading stops at the end of the
// text, and, when `quote_stops`, at a double quote; each further number
// starts one separator character after the previous one.
inline void read_version(std::string_view text, bool quote_stops, std::uint32_t* const (&numbers)[4]) noexcept {
    std::size_t pos = 0;
    for (std::size_t index = 0; index < 4; ++index) {
        if (index > 0) {
            if (pos >= text.size() || (quote_stops && text[pos] == '"')) {
                return;
            }
            ++pos;
        }
        *numbers[index] = static_cast<std::uint32_t>(read_unsigned(text, pos));
    }
}

}  // namespace iware::detail
