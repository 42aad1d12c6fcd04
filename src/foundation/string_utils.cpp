#include "foundation/string_utils.h"

namespace corvelin {

std::string replace_all(std::string const& text, std::string const& search, std::string const& replacement) {
    if (search.empty()) {
        return text;
    }
    std::string result;
    result.reserve(text.size());
    std::string::size_type start = 0;
    for (auto found = text.find(search); found != std::string::npos; found = text.find(search, start)) {
        result.append(text, start, found - start);
        result.append(replacement);
        start = found + search.size();
    }
    result.append(text, start, std::string::npos);
    return result;
}

std::string fmt_escape_curly_brackets(std::string text) {
    std::string result;
    result.reserve(text.size());
    for (char const c : text) {
        result.push_back(c);
        if (c == '{' || c == '}') {
            result.push_back(c);
        }
    }
    return result;
}

std::string conv(std::string const& text) { return text; }

std::string de_conv(std::string const& text) { return text; }

}  // namespace corvelin
