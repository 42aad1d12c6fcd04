#include "foundation/openssl_lifetime.h"

#include <openssl/crypto.h>

namespace corvelin {

void keep_openssl_until_process_end() noexcept {
    // Only the first initialisation in the process decides about the exit
    // handler; later ones, libcurl's included, add what they need.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace corvelin
