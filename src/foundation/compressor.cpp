/*
 * Holds the host's compression function in one atomic pointer and forwards each compress call to
 * it, turning its bool result into an error code.
 */
#include "foundation/compressor.h"

#include <atomic>

namespace corvelin::compressor_impl::unreal_zlib {

namespace {

// Installed on the host's thread, used from whichever thread compresses.
std::atomic<compressor_function> compressor_fn{nullptr};

}  // namespace

void set_compressor_fn(compressor_function function) { compressor_fn.store(function, std::memory_order_release); }

error::code compress(void* destination, int& destination_length, void const* source, int source_length) {
    // Loaded once, so a concurrent set_compressor_fn(nullptr) cannot clear the pointer between the
    // check and the call; the acquire load pairs with the release store.
    compressor_function const function = compressor_fn.load(std::memory_order_acquire);
    if (function == nullptr) {
        return error::no_compression_function;
    }
    return function(destination, destination_length, source, source_length) ? error::success
                                                                            : error::compression_failed;
}

}  // namespace corvelin::compressor_impl::unreal_zlib
