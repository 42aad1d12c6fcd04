/*
 * Finds the user and password in a proxy address and decodes their %-escapes. It uses only index
 * arithmetic and a buffer the caller provides, so it neither allocates nor depends on the locale.
 */
#include "foundation/proxy_credentials.h"

namespace corvelin::proxy_credentials {

namespace {

bool scheme_character(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

}  // namespace

place locate(std::string_view address) noexcept {
    // The last @ ends the credentials, so an unescaped @ inside a password stays within them.
    std::size_t const at = address.rfind('@');
    if (at == std::string_view::npos) {
        return {};
    }
    std::string_view const before = address.substr(0, at);
    std::size_t const scheme_end = before.find("://");
    bool has_scheme = scheme_end != std::string_view::npos;
    for (std::size_t i = 0; has_scheme && i < scheme_end; ++i) {
        has_scheme = scheme_character(before[i]);
    }
    std::size_t const begin = has_scheme ? scheme_end + 3 : 0;
    std::size_t const colon = before.find(':', begin);
    return {begin, colon != std::string_view::npos ? colon : at, at};
}

std::size_t percent_decode(std::string_view text, char* out) noexcept {
    std::size_t size = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the %, so a lone or malformed % such as %zz is
        // copied as it stands. For example, a%41b decodes to aAb, size 3.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out[size++] = static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out[size++] = text[i];
        }
    }
    return size;
}

}  // namespace corvelin::proxy_credentials
