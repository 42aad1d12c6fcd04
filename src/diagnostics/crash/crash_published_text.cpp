/*
 * Keeps each published text in one heap block: a next-pointer, a byte count, then the bytes, at
 * the offsets below. publish builds a block and replace swaps it in, freeing the old one unless a
 * crash has begun, in which case it is chained onto retired_ through its next-pointer;
 * read_for_crash marks the crash begun before loading the pointer.
 */
#include "diagnostics/crash/crash_published_text.h"

#include <cstring>

namespace corvelin {

static_assert(std::atomic<char*>::is_always_lock_free, "the published copy is read in a signal handler");

namespace {

constexpr std::size_t next_offset = 0;
constexpr std::size_t size_offset = sizeof(char*);
constexpr std::size_t text_offset = size_offset + sizeof(std::size_t);

}  // namespace

void crash_published_text::publish(std::string_view text) {
    std::size_t const size = text.size();
    auto* const block = new char[text_offset + size];
    char* const no_next = nullptr;
    std::memcpy(block + next_offset, &no_next, sizeof no_next);
    std::memcpy(block + size_offset, &size, sizeof size);
    std::memcpy(block + text_offset, text.data(), size);
    replace(block);
}

void crash_published_text::withdraw() noexcept { replace(nullptr); }

void crash_published_text::replace(char* next) noexcept {
    char* const previous = current_.exchange(next);
    if (previous == nullptr) {
        return;
    }
    if (!crash_time::has_begun()) {
        delete[] previous;
        return;
    }
    // Linking through the block's own first word keeps the retired list without any allocation.
    std::memcpy(previous + next_offset, &retired_, sizeof retired_);
    retired_ = previous;
}

crash_text crash_published_text::read_for_crash() const noexcept {
    crash_time::begin();
    char const* const block = current_.load();
    if (block == nullptr) {
        return crash_text{nullptr, 0};
    }
    std::size_t size = 0;
    std::memcpy(&size, block + size_offset, sizeof size);
    return crash_text{block + text_offset, size};
}

}  // namespace corvelin
