#pragma once

#include <cstddef>
#include <string_view>

// Where a proxy address carries its user and password, and how libcurl
// reads them: the setter and the crash path, which works them out again from
// a text still being set, must agree on every byte. No allocation, no
// locale: async-signal-safe.
namespace corvelin::proxy_credentials {

// The credentials within an address: whatever precedes its last "@", after
// a leading scheme ("<letters, digits, +, - or .>://"); `user_end` is where
// the first ":" in them is, or `end` without one. All equal (no
// credentials) without an "@".
struct place {
    std::size_t begin = 0;
    std::size_t user_end = 0;
    std::size_t end = 0;

    bool empty() const noexcept { return begin == end; }
    bool has_password() const noexcept { return user_end < end; }
};

place locate(std::string_view address) noexcept;

// `text` with its %-escapes decoded, as libcurl takes a user or password,
// written to `out` (room for text.size() bytes: decoding only shortens);
// answers the decoded size.
std::size_t percent_decode(std::string_view text, char* out) noexcept;

}  // namespace corvelin::proxy_credentials
