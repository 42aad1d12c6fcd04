#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace iware::detail {

// A text of at most N bytes in place: what the crash path uses where the
// gatherer would use a std::string. Longer input is cut.
template <std::size_t N>
class fixed_text {
public:
    void assign(std::string_view text) noexcept {
        size_ = text.size() < N ? text.size() : N;
        std::memcpy(data_, text.data(), size_);
    }
    void append(std::string_view text) noexcept {
        std::size_t const room = N - size_;
        std::size_t const taken = text.size() < room ? text.size() : room;
        std::memcpy(data_ + size_, text.data(), taken);
        size_ += taken;
    }
    void clear() noexcept { size_ = 0; }

    std::string_view view() const noexcept { return std::string_view(data_, size_); }
    std::string str() const { return std::string(data_, size_); }

private:
    char data_[N];
    std::size_t size_ = 0;
};

}  // namespace iware::detail
