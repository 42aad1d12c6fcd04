/*
 * UTF-8 checking and repair built on one decoder step, plus byte-level helpers for replacing text,
 * escaping braces, and cutting at a NUL or a size without splitting a character.
 */
#include "foundation/string_utils.h"

#include <algorithm>

namespace corvelin {

namespace {

// Length of the well-formed sequence that starts at `at`, or of the
// ill-formed prefix to replace as one unit (at least one byte), and which.
struct utf8_step {
    std::size_t length;
    bool well_formed;
};

utf8_step next_utf8_step(std::string_view text, std::size_t at) noexcept {
    auto const lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t continuation = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 can only start overlong two-byte forms, and 80 to BF are continuation bytes, so
    // these leads fall to the ill-formed branch below along with F5 and above.
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
    } else {
        return {1, false};
    }
    std::size_t length = 1;
    // Only the first continuation byte has the narrowed range. The loop stops at the first
    // out-of-range byte or at the text's end, so length counts the lead plus its valid
    // continuations: E2 82 41 gives 2, ill-formed, and E0 80 gives 1, because 80 is below A0.
    for (; length <= continuation && at + length < text.size(); ++length) {
        auto const byte = static_cast<unsigned char>(text[at + length]);
        unsigned char const first_low = length == 1 ? low : 0x80;
        unsigned char const first_high = length == 1 ? high : 0xBF;
        if (byte < first_low || byte > first_high) {
            break;
        }
    }
    return {length, length == continuation + 1};
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        auto const step = next_utf8_step(text, at);
        if (!step.well_formed) {
            return false;
        }
        at += step.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto const step = next_utf8_step(text, at);
        if (step.well_formed) {
            result.append(text.substr(at, step.length));
        } else {
            // One U+FFFD for each ill-formed step, so E2 82 becomes one replacement while E0 80
            // becomes two.
            result.append("\xEF\xBF\xBD");
        }
        at += step.length;
    }
    return result;
}

std::string replace_all(std::string const& text, std::string const& search, std::string const& replacement) {
    if (search.empty()) {
        return text;
    }
    std::string result;
    result.reserve(text.size());
    std::string::size_type start = 0;
    // The search resumes after each match, so matches never overlap: replacing "aa" in "aaa" keeps
    // the last "a".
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

std::string c_text_prefix(std::string const& text, std::size_t max_bytes) {
    // find gives npos when there is no NUL, and min turns that into the full size.
    std::size_t length = std::min(text.find('\0'), text.size());
    length = std::min(length, max_bytes);
    // Drop a last character whose bytes do not all fit: the cut here, or
    // one made before (a transport keeps a byte count of a body), split it.
    std::size_t lead = length;
    // Looks back over at most 4 bytes for the last lead byte and judges from it alone how many
    // bytes its character needs. Example: C3 A9 cut to 1 byte: the lead C3 needs 2, and 0 + 2 > 1,
    // so the result is empty.
    while (lead > 0 && length - lead < 4) {
        --lead;
        auto const byte = static_cast<unsigned char>(text[lead]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: its lead comes earlier
        }
        std::size_t const needed = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (lead + needed > length) {
            length = lead;
        }
        break;
    }
    return text.substr(0, length);
}

}  // namespace corvelin
