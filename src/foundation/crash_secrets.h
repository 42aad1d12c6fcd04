#pragma once

#include <cstddef>
#include <string_view>

// The secrets the library holds (the API key, the proxy credentials), kept
// where the crash path can reach them: a minidump holds raw stack memory, in
// which the threads that built requests leave copies of them, so every
// captured block has them blanked before it is written. The texts live in
// fixed storage, never freed, read without a lock or an allocation.
namespace corvelin::crash_secrets {

// A longer text is matched by its first this many bytes.
inline constexpr std::size_t max_matched_size = 1024;

enum class secret : unsigned { api_key, proxy_credentials, proxy_password };

// Keeps `text` (the empty text: nothing) as the current value of `which`.
// Call it before the value can reach any other thread, so that no copy of
// it exists that a crash would not blank.
void publish(secret which, std::string_view text);

// Overwrites every occurrence of every kept text in `bytes` with as many '*'
// bytes. Give it a whole captured block: an occurrence split between two
// calls is not found. Async-signal-safe; one caller at a time (the crash
// path holds the crash-dump lock).
void blank(unsigned char* bytes, std::size_t size) noexcept;

}  // namespace corvelin::crash_secrets
