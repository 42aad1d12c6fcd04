/*
 * Percent-encodes text byte by byte: unreserved bytes are copied, and every other byte is written
 * as '%' followed by its two hex digits, high nibble first.
 */
#include "foundation/codec.h"

namespace quintavel::codec {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string url_encode(std::string const& text) {
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string result;
    // Reserves the worst case of three output bytes per input byte, so the loop never reallocates.
    result.reserve(text.size() * 3);
    for (char const raw : text) {
        // Unsigned, so a byte above 0x7F indexes hex_digits with 8 to 15 instead of a
        // sign-extended shift result; for example, 0xE9 gives "%E9".
        auto const c = static_cast<unsigned char>(raw);
        if (is_unreserved(c)) {
            result.push_back(raw);
        } else {
            result.push_back('%');
            result.push_back(hex_digits[c >> 4]);
            result.push_back(hex_digits[c & 0x0F]);
        }
    }
    return result;
}

int base64_encode(unsigned char const* /*input*/, unsigned long /*length*/, char* /*output*/) { return 0; }

int base64_decode(char const* /*input*/, unsigned long /*length*/, unsigned char* /*output*/) { return 0; }

}  // namespace quintavel::codec
