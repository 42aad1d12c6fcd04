/*
 * Indexes the 8-byte windows that cover secret bytes of given texts, and blanks every block byte
 * that lies in a matching window. reset must run before add: it sizes and clears the hash table
 * and the two bitmaps that add fills. blank tests the block's interior with the piece bitmap as a
 * cheap filter and the table as the proof. It scans copies of the block's edges joined with their
 * neighbours apart, and sends every hit to one blanking object, which fills ranges in start order.
 */
#include "foundation/secret_windows.h"

namespace corvelin::secret_windows {

namespace {

// A window crossing a block edge reaches at most 7 bytes past it, which bounds both the neighbours
// and the edge copies.
constexpr std::size_t edge = run_size - 1;
constexpr std::size_t piece_size = 4;
// Any window holds the piece at one of `sample_step` places in a row.
constexpr std::size_t sample_step = run_size - piece_size + 1;

// Unaligned load in host byte order; indexing and scanning both go through it, so equal bytes give
// equal values.
std::uint64_t window_at(unsigned char const* at) noexcept {
    std::uint64_t window;
    __builtin_memcpy(&window, at, sizeof window);
    return window;
}

std::uint32_t piece_at(unsigned char const* at) noexcept {
    std::uint32_t piece;
    __builtin_memcpy(&piece, at, sizeof piece);
    return piece;
}

void copy(unsigned char* to, unsigned char const* from, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        to[i] = from[i];
    }
}

// Ranges to blank come in the order of their starts; each is filled once
// the scan has passed it, so no later window reads a blanked byte.
class blanking {
public:
    explicit blanking(unsigned char* bytes) noexcept : bytes_(bytes) {}

    // A range that starts at or before the current end merges with it; one that starts beyond it
    // fills the current range first. Example: mark(0,8), mark(3,11), mark(20,28) fills [0,11) on
    // the third call.
    void mark(std::size_t begin, std::size_t end) noexcept {
        if (begin > end_) {
            fill();
            begin_ = begin;
        }
        end_ = end > end_ ? end : end_;
    }

    void fill() noexcept {
        for (std::size_t i = begin_; i < end_; ++i) {
            bytes_[i] = '*';
        }
        begin_ = end_;
    }

private:
    unsigned char* bytes_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

// Example: 1000 windows stop the loop at 11 bits, which gives 2048 entries and a capacity of 1024.
// Only the 2^bits entries in use are cleared, since every probe is masked to them.
void window_index::reset(std::size_t window_count) noexcept {
    unsigned bits = 6;
    while (bits < table_bits_max && (std::size_t{1} << (bits - 1)) < window_count) {
        ++bits;
    }
    table_bits_ = bits;
    capacity_ = std::size_t{1} << (bits - 1);
    for (std::size_t i = 0; i < (std::size_t{1} << bits); ++i) {
        table_[i] = 0;
    }
    for (auto& word : pieces_) {
        word = 0;
    }
    for (auto& word : bytes_) {
        word = 0;
    }
    count_ = 0;
    holds_zero_window_ = false;
}

bool window_index::add(unsigned char const* text, std::size_t size, std::size_t secret_begin,
                       std::size_t secret_end) noexcept {
    secret_end = secret_end < size ? secret_end : size;
    if (size < run_size || secret_begin >= secret_end) {
        return true;
    }
    // The windows that start before the secret's end and end after its start.
    std::size_t const first = secret_begin > edge ? secret_begin - edge : 0;
    // Example: size 20 and secret [10,12) give windows 3 to 11; the clamp keeps the last window
    // inside the text.
    std::size_t const last = secret_end - 1 < size - run_size ? secret_end - 1 : size - run_size;
    std::size_t const mask = (std::size_t{1} << table_bits_) - 1;
    for (std::size_t at = first; at <= last; ++at) {
        std::uint64_t const window = window_at(text + at);
        if (window == 0) {
            holds_zero_window_ = true;
        } else {
            // Multiplicative hash whose top table_bits_ bits pick the start slot; linear probing
            // then moves on to an empty slot or to the same window.
            std::size_t slot = static_cast<std::size_t>((window * 0x9E3779B97F4A7C15ull) >> (64 - table_bits_));
            while (table_[slot] != 0 && table_[slot] != window) {
                slot = (slot + 1) & mask;
            }
            if (table_[slot] == window) {
                continue;
            }
            // The table stays at most half full, so probes here and in holds always reach an empty
            // slot; windows added earlier stay indexed.
            if (count_ == capacity_) {
                return false;
            }
            table_[slot] = window;
            ++count_;
        }
        // All five pieces of the window go in, since a scan may sample the window at any of them;
        // on a little-endian host the shift yields what piece_at reads at that offset.
        for (std::size_t offset = 0; offset < sample_step; ++offset) {
            auto const piece = static_cast<std::uint32_t>(window >> (8 * offset));
            std::uint32_t const bit = (piece * 0x9E3779B1u) >> (32 - piece_bits);
            pieces_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
        for (std::size_t offset = 0; offset < run_size; ++offset) {
            auto const byte = static_cast<unsigned char>(window >> (8 * offset));
            bytes_[byte / 64] |= std::uint64_t{1} << (byte % 64);
        }
    }
    return true;
}

// A bitmap collision only gives a false yes, which holds then rejects.
bool window_index::piece_may_match(std::uint32_t piece) const noexcept {
    std::uint32_t const bit = (piece * 0x9E3779B1u) >> (32 - piece_bits);
    return ((pieces_[bit / 64] >> (bit % 64)) & 1) != 0;
}

bool window_index::holds(std::uint64_t window) const noexcept {
    if (window == 0) {
        return holds_zero_window_;
    }
    std::size_t const mask = (std::size_t{1} << table_bits_) - 1;
    for (std::size_t slot = static_cast<std::size_t>((window * 0x9E3779B97F4A7C15ull) >> (64 - table_bits_));
         table_[slot] != 0; slot = (slot + 1) & mask) {
        if (table_[slot] == window) {
            return true;
        }
    }
    return false;
}

template <class Mark>
void window_index::scan_copy(unsigned char const* bytes, std::size_t size, Mark&& mark) const noexcept {
    for (std::size_t at = 0; at + run_size <= size; ++at) {
        if (holds(window_at(bytes + at))) {
            mark(at);
        }
    }
}

void window_index::blank(unsigned char* bytes, std::size_t size, neighbours const& around) const noexcept {
    if (count_ == 0 && !holds_zero_window_) {
        return;
    }
    std::size_t const before_size = around.before_size < edge ? around.before_size : edge;
    std::size_t const after_size = around.after_size < edge ? around.after_size : edge;
    unsigned char const* const before = around.before + (around.before_size - before_size);
    blanking out(bytes);

    // A small block is scanned whole as a copy with its neighbours.
    if (size < 2 * run_size) {
        unsigned char joined[edge + 2 * run_size + edge];
        copy(joined, before, before_size);
        copy(joined + before_size, bytes, size);
        copy(joined + before_size + size, around.after, after_size);
        scan_copy(joined, before_size + size + after_size, [&](std::size_t at) {
            // Example: with 7 bytes before and a 10-byte block, a hit at 3 covers copy bytes
            // 3..10, so block bytes [0,4) are marked.
            if (at + run_size > before_size && at < before_size + size) {
                std::size_t const begin = at > before_size ? at - before_size : 0;
                std::size_t const end = at + run_size - before_size < size ? at + run_size - before_size : size;
                out.mark(begin, end);
            }
        });
        out.fill();
        return;
    }

    // Windows that start in the bytes before the block, then those that end
    // in the bytes after it, each on a copy taken before anything changes.
    unsigned char head[2 * edge];
    copy(head, before, before_size);
    copy(head + before_size, bytes, edge);
    unsigned char tail[2 * edge];
    copy(tail, bytes + size - edge, edge);
    copy(tail + edge, around.after, after_size);
    // Head windows all start before the block; with 7 bytes before, a hit at 2 marks [0,3).
    scan_copy(head, before_size + edge, [&](std::size_t at) { out.mark(0, at + run_size - before_size); });

    std::size_t const last_start = size - run_size;
    // Samples fall at 4, 9, 14 and so on; each sampled piece lies in every window that starts from
    // 4 bytes earlier up to the sample, so one bitmap miss rules out five windows. Size 16:
    // samples 4 and 9, the second clipped by `to` at window 8.
    for (std::size_t sample = sample_step - 1; sample - (sample_step - 1) <= last_start; sample += sample_step) {
        if (!piece_may_match(piece_at(bytes + sample))) {
            continue;
        }
        std::size_t const to = sample < last_start ? sample : last_start;
        for (std::size_t at = sample - (sample_step - 1); at <= to; ++at) {
            if (holds(window_at(bytes + at))) {
                out.mark(at, at + run_size);
            }
        }
    }

    // Read from the copy, since fills above may already have blanked the block's last bytes; these
    // begins come after every earlier one, which keeps the start order that blanking needs.
    scan_copy(tail, edge + after_size, [&](std::size_t at) { out.mark(size - edge + at, size); });
    out.fill();
}

}  // namespace corvelin::secret_windows
