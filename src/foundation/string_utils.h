#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvelin {

// Every occurrence of `search` replaced by `replacement`, scanning left to
// right and never searching inside inserted text. An empty `search` leaves
// the text as it is.
std::string replace_all(std::string const& text, std::string const& search, std::string const& replacement);

// Doubles every brace so the text can serve as an fmt format that prints
// itself.
std::string fmt_escape_curly_brackets(std::string text);

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// The text with each ill-formed sequence (each maximal subpart of one)
// replaced by U+FFFD; well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

// Texts going into an INI object and values coming out of one. Paths and INI
// contents are UTF-8 here, so both are plain copies.
std::string conv(std::string const& text);
std::string de_conv(std::string const& text);

// The text up to its first NUL, at most `max_bytes` long, without a last
// UTF-8 character that lacks some of its bytes, so a cut never leaves half a
// character behind.
std::string c_text_prefix(std::string const& text, std::size_t max_bytes);

}  // namespace corvelin
