/*
 * Publishes text for a signal handler. `publish` copies the text into one heap block and swaps
 * that block in atomically, and `withdraw` swaps in null. `read_for_crash` marks the crash as
 * begun; from then on, replaced blocks are not freed.
 */
#include "diagnostics/crash_published_text.h"

#include <cstring>

namespace corvelin {

static_assert(std::atomic<char*>::is_always_lock_free, "the published copy is read in a signal handler");

void crash_published_text::publish(std::string_view text) {
    std::size_t const size = text.size();
    // The block holds the size in its first sizeof(size_t) bytes, then the unterminated text:
    // "abc" on a 64-bit build takes 8 + 3 = 11 bytes.
    auto* const block = new char[sizeof(std::size_t) + size];
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + sizeof size, text.data(), size);
    replace(block);
}

void crash_published_text::withdraw() noexcept { replace(nullptr); }

void crash_published_text::replace(char* next) noexcept {
    char* const previous = current_.exchange(next);
    if (previous != nullptr && !crash_time::has_begun()) {
        delete[] previous;
    }
}

crash_text crash_published_text::read_for_crash() const noexcept {
    crash_time::begin();
    char const* const block = current_.load();
    if (block == nullptr) {
        return crash_text{nullptr, 0};
    }
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    return crash_text{block + sizeof size, size};
}

}  // namespace corvelin
