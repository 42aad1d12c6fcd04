#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/secret_windows.h"

// The secrets the library holds (the API key, the proxy credentials), kept
// where the crash path can reach them: a minidump holds raw stack memory and
// registers, in which the threads that built requests leave copies of them,
// whole or in pieces, so every captured block has them blanked before it is
// written. The texts live in fixed storage, never freed, read without a lock
// or an allocation; a value still being set is read where the host keeps
// it.
namespace corvelin::crash_secrets {

// A longer text is held by its first this many bytes: far past any API key
// or proxy address in use, and bounded so that the windows of every held
// value, and of every text being set, fit the index reserved at load
// (2 MiB).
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

// The secrets whose setters take the host's text.
enum class host_text : unsigned { api_key, proxy_address };

// How many setters of one kind can be under way at once; any more wait for
// one of them to end.
inline constexpr std::size_t setters_at_once = 4;

// Holds the host's NUL-terminated `text` of a secret (nullptr holds
// nothing) for as long as it lives: a crash meanwhile reads the text where
// the host keeps it and blanks its runs as a held value's; for a proxy
// address, those that take in a byte of its credentials and those of its
// user and password decoded. A setter makes one first thing, before any
// copy of the text exists, and ends it once the value is published: the
// crash can stop the setter at any instruction, with the text whole on its
// stack or in its registers. Safe from any thread.
class being_set {
public:
    being_set(host_text kind, char const* text) noexcept;
    ~being_set();
    being_set(being_set const&) = delete;
    being_set& operator=(being_set const&) = delete;

private:
    std::atomic<char const*>* slot_ = nullptr;
};

// How the crash path reads the process's memory: the number of bytes read
// from `address` on, up to the first that cannot be read, never a fault. A
// text being set is the host's, which may free it at any time.
using memory_reader = std::size_t (*)(std::uint64_t address, void* out, std::size_t size) noexcept;

// Overwrites with '*' every run of `secret_windows::run_size` or more
// consecutive bytes of a held value or of a text being set (read through
// `read`) in `bytes`, `around` giving the memory on either side so that runs
// crossing the edge count. Async-signal-safe; one caller at a time (the
// crash path holds the crash-dump lock).
void blank(unsigned char* bytes, std::size_t size, memory_reader read,
           secret_windows::neighbours const& around = {}) noexcept;

// Whether a run of a held value or of a text being set may take in `byte`:
// the memory next to a block's edge is worth reading only when the edge
// byte may. Same caller rules as blank.
bool may_hold(unsigned char byte, memory_reader read) noexcept;

}  // namespace corvelin::crash_secrets
