#pragma once

#include <string>

namespace corvelin {

// Every occurrence of `search` replaced by `replacement`, scanning left to
// right and never searching inside inserted text. An empty `search` leaves
// the text as it is.
std::string replace_all(std::string const& text, std::string const& search, std::string const& replacement);

// Doubles every brace so the text can serve as an fmt format that prints
// itself.
std::string fmt_escape_curly_brackets(std::string text);

// Texts going into an INI object and values coming out of one. Paths and INI
// contents are UTF-8 here, so both are plain copies.
std::string conv(std::string const& text);
std::string de_conv(std::string const& text);

}  // namespace corvelin
