#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace corvelin {

// A text that normal code replaces and a signal handler reads, with no lock
// on the reading side and no memory ever freed: two fixed buffers, the
// writer filling the one not published. A reader that meets a writer midway
// (its buffer's sequence changed under it) reads again.
template <std::size_t Capacity>
class signal_safe_text {
public:
    // False, and the empty text kept, when the text does not fit.
    bool store(std::string_view text) {
        std::lock_guard<std::mutex> lock(writer_mutex_);
        bool const fits = text.size() < Capacity;
        std::string_view const kept = fits ? text : std::string_view();
        unsigned const next = 1 - published_.load(std::memory_order_relaxed);
        slot& target = slots_[next];
        target.sequence.fetch_add(1, std::memory_order_acq_rel);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            target.data[i].store(kept[i], std::memory_order_relaxed);
        }
        target.size.store(kept.size(), std::memory_order_relaxed);
        target.sequence.fetch_add(1, std::memory_order_release);
        published_.store(next, std::memory_order_release);
        return fits;
    }

    // Copies the text, zero-terminated, into `out` (at least Capacity
    // bytes); answers its size. Async-signal-safe.
    std::size_t copy_to(char* out) const noexcept {
        for (int attempt = 0; attempt < 64; ++attempt) {
            slot const& source = slots_[published_.load(std::memory_order_acquire)];
            std::uint32_t const before = source.sequence.load(std::memory_order_acquire);
            if (before % 2 != 0) {
                continue;
            }
            std::size_t const size = source.size.load(std::memory_order_relaxed);
            // Acquire loads: the second look at the sequence cannot move
            // ahead of them.
            for (std::size_t i = 0; i < size; ++i) {
                out[i] = source.data[i].load(std::memory_order_acquire);
            }
            if (source.sequence.load(std::memory_order_relaxed) == before) {
                out[size] = '\0';
                return size;
            }
        }
        out[0] = '\0';
        return 0;
    }

private:
    struct slot {
        std::atomic<std::uint32_t> sequence{0};
        std::atomic<std::size_t> size{0};
        std::atomic<char> data[Capacity] = {};
    };

    slot slots_[2];
    std::atomic<unsigned> published_{0};
    std::mutex writer_mutex_;
};

}  // namespace corvelin
