#pragma once

#include <string>

namespace corvelin {

// A fresh random UUID: 36 lower-case characters with hyphens. The flag is
// accepted for callers that pass one and does not change the result.
std::string generate_uuid(bool unused_flag = false);

}  // namespace corvelin
