#pragma once

#include <cstddef>
#include <cstdint>

// Text building for the crash path: fixed buffers, no allocation, no libc.
namespace corvelin::crash_text_utils {

inline std::size_t length(char const* text) noexcept {
    std::size_t size = 0;
    while (text != nullptr && text[size] != '\0') {
        ++size;
    }
    return size;
}

inline bool equal(char const* a, char const* b) noexcept {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

inline void copy_bytes(void* to, void const* from, std::size_t size) noexcept {
    auto* out = static_cast<unsigned char*>(to);
    auto const* in = static_cast<unsigned char const*>(from);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = in[i];
    }
}

inline void zero_bytes(void* to, std::size_t size) noexcept {
    auto* out = static_cast<unsigned char*>(to);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = 0;
    }
}

// A zero-terminated text of at most Capacity - 1 bytes. What does not fit is
// dropped and remembered, so a path cut short is never opened.
template <std::size_t Capacity>
class fixed_text {
public:
    fixed_text& append(char const* text) noexcept { return append(text, length(text)); }
    fixed_text& append(char const* text, std::size_t size) noexcept {
        for (std::size_t i = 0; i < size; ++i) {
            if (size_ + 1 >= Capacity) {
                truncated_ = true;
                break;
            }
            data_[size_++] = text[i];
        }
        data_[size_] = '\0';
        return *this;
    }
    fixed_text& append_number(std::int64_t value) noexcept {
        char digits[24];
        std::size_t count = 0;
        bool const negative = value < 0;
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) {
            digits[count++] = '-';
        }
        while (count > 0) {
            append(&digits[--count], 1);
        }
        return *this;
    }
    void clear() noexcept {
        size_ = 0;
        data_[0] = '\0';
        truncated_ = false;
    }
    // Cuts the text back to its first `size` bytes.
    void resize(std::size_t size) noexcept {
        if (size < size_) {
            size_ = size;
            data_[size_] = '\0';
        }
    }

    char const* c_str() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    bool truncated() const noexcept { return truncated_; }

private:
    char data_[Capacity] = {};
    std::size_t size_ = 0;
    bool truncated_ = false;
};

// Longest path the kernel takes, terminator included.
inline constexpr std::size_t path_capacity = 4096;
using path_text = fixed_text<path_capacity>;

}  // namespace corvelin::crash_text_utils
