#include "foundation/crash_secrets.h"

#include <cstdint>

#include "foundation/signal_safe_text.h"

namespace corvelin::crash_secrets {

namespace {

constexpr std::size_t secret_count = 3;

// Constant-initialised: a secret published by a static constructor, or
// read by a crash during static destruction, finds its storage in place.
signal_safe_text<max_matched_size + 1> kept_texts[secret_count];

// The text being matched, copied out of its slot: only the crash path's one
// caller touches it, and wipes it after each use.
char matched[max_matched_size + 1];

bool matches_at(unsigned char const* bytes, std::size_t length) noexcept {
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != static_cast<unsigned char>(matched[i])) {
            return false;
        }
    }
    return true;
}

void fill(unsigned char* bytes, std::size_t begin, std::size_t end) noexcept {
    for (std::size_t i = begin; i < end; ++i) {
        bytes[i] = '*';
    }
}

// The first place from `at` on, up to `end`, that holds `first`; `end`
// when none does. Eight bytes at a time: a dump may hold megabytes of
// stacks, and this runs once per text over each of them.
std::size_t find_byte(unsigned char const* bytes, std::size_t at, std::size_t end, unsigned char first) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::uint64_t const pattern = ones * first;
    for (; at + sizeof(std::uint64_t) <= end; at += sizeof(std::uint64_t)) {
        std::uint64_t word;
        __builtin_memcpy(&word, bytes + at, sizeof word);
        std::uint64_t const differences = word ^ pattern;
        if (((differences - ones) & ~differences & highs) != 0) {
            break;
        }
    }
    while (at < end && bytes[at] != first) {
        ++at;
    }
    return at;
}

// Matching runs on the bytes as captured: a run of overlapping occurrences
// is blanked as a whole once the scan has passed it.
void blank_text(unsigned char* bytes, std::size_t size, std::size_t length) noexcept {
    if (length == 0 || length > size) {
        return;
    }
    auto const first = static_cast<unsigned char>(matched[0]);
    std::size_t const last_start = size - length + 1;
    std::size_t pending_begin = 0;
    std::size_t pending_end = 0;
    for (std::size_t at = find_byte(bytes, 0, last_start, first); at < last_start;
         at = find_byte(bytes, at + 1, last_start, first)) {
        if (!matches_at(bytes + at, length)) {
            continue;
        }
        if (at > pending_end) {
            fill(bytes, pending_begin, pending_end);
            pending_begin = at;
        }
        pending_end = at + length;
    }
    fill(bytes, pending_begin, pending_end);
}

}  // namespace

void publish(secret which, std::string_view text) {
    kept_texts[static_cast<unsigned>(which)].store(text.substr(0, max_matched_size));
}

void blank(unsigned char* bytes, std::size_t size) noexcept {
    for (auto const& kept : kept_texts) {
        blank_text(bytes, size, kept.copy_to(matched));
    }
    for (char& c : matched) {
        // Volatile, so the wipe is not dropped as a dead store.
        *static_cast<char volatile*>(&c) = '\0';
    }
}

}  // namespace corvelin::crash_secrets
