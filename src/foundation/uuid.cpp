/*
 * Generates a UUID with libuuid and returns its 36-character lower-case text, dropping the
 * terminating null.
 */
#include "foundation/uuid.h"

#include <uuid/uuid.h>

namespace corvelin {

std::string generate_uuid(bool /*unused_flag*/) {
    uuid_t value;
    uuid_generate(value);
    char text[37];
    uuid_unparse_lower(value, text);
    return std::string(text, 36);
}

}  // namespace corvelin
