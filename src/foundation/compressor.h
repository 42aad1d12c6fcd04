#pragma once

#include "foundation/error.h"

namespace corvelin::compressor_impl::unreal_zlib {

// The host's compression function: destination buffer, destination length
// (capacity in, written length out), source buffer, source length.
using compressor_function = bool (*)(void*, int&, void const*, int);

// Installs the host's function; null removes it.
void set_compressor_fn(compressor_function function);

// 37 without a function, 36 when the host's function fails, else 0.
error::code compress(void* destination, int& destination_length, void const* source, int source_length);

}  // namespace corvelin::compressor_impl::unreal_zlib
