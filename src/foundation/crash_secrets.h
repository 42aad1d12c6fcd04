#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/secret_windows.h"

// The secrets the library holds (the API key, the proxy credentials), kept
// where the crash path can reach them: a minidump holds raw stack memory and
// registers, in which the threads that built requests leave copies of them,
// whole or in pieces, so every captured block has them blanked before it is
// written. The texts live in fixed storage, never freed, read without a lock
// or an allocation.
namespace corvelin::crash_secrets {

// A longer text is held by its first this many bytes: far past any API key
// or proxy address in use, and bounded so that the windows of every held
// value fit the index reserved at load (1 MiB).
inline constexpr std::size_t max_held_size = 4096;

// Each secret's last this many values stay held: requests made with a
// value just replaced may still be in flight.
inline constexpr std::size_t kept_values = 4;

enum class secret : unsigned { api_key, proxy_address, proxy_user, proxy_password };

// Keeps `text` as the newest value of `which` (the empty text holds
// nothing, but counts as a value); a value equal to the newest changes
// nothing. Only runs that take in a byte of [secret_begin, secret_end) of the
// text count: the host part of a proxy address is no secret. Call it before
// the value can reach any other thread, so that no copy of it exists that a
// crash would not blank. Safe from any thread.
void publish(secret which, std::string_view text, std::size_t secret_begin = 0,
             std::size_t secret_end = std::string_view::npos);

// Overwrites with '*' every run of `secret_windows::run_size` or more
// consecutive bytes of a held value in `bytes`, `around` giving the memory on
// either side so that runs crossing the edge count. Async-signal-safe; one
// caller at a time (the crash path holds the crash-dump lock).
void blank(unsigned char* bytes, std::size_t size, secret_windows::neighbours const& around = {}) noexcept;

// Whether a run of a held value may take in `byte`: the memory next to a
// block's edge is worth reading only when the edge byte may. Same caller
// rules as blank.
bool may_hold(unsigned char byte) noexcept;

}  // namespace corvelin::crash_secrets
