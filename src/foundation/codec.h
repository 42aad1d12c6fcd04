#pragma once

#include <string>

namespace quintavel::codec {

// Percent-encoding for URL path parameters and query values: letters, digits
// and "-._~" stay, every other byte becomes "%" and two upper-case hex digits.
std::string url_encode(std::string const& text);

// Not available on this platform: both answer 0 and write nothing.
int base64_encode(unsigned char const* input, unsigned long length, char* output);
int base64_decode(char const* input, unsigned long length, unsigned char* output);

}  // namespace quintavel::codec
