#pragma once

#include <cstddef>
#include <cstdint>

// Finds, in raw memory, every run of `run_size` or more consecutive bytes of
// a set of texts, wherever it lies and whatever cut it from the rest of its
// text: a buffer that held a key in part, or two registers that each hold a
// piece. A shorter piece is never looked for: a text of one or three bytes
// would match bytes of pointers and instructions everywhere.
//
// Every 8-byte window of the texts goes into a hash set; a scan looks up
// the 8 bytes at each place of a block. To keep that to a few cycles a byte
// over megabytes of stacks, it first tests one 4-byte piece in every five
// against a bitmap of the texts' 4-byte pieces: any 8-byte window holds one
// of those sampled pieces, so when the bitmap says no, none of the five
// windows that hold it can match. Fixed storage only, no allocation, no
// lock: async-signal-safe.
namespace corvelin::secret_windows {

inline constexpr std::size_t run_size = 8;

// The bytes that lie in memory right before and right after a block, up to
// `run_size - 1` on each side (fewer where memory ends or is unreadable), so
// that a run crossing the block's edge is found and blanked on this side.
struct neighbours {
    unsigned char const* before = nullptr;  // ends where the block starts
    std::size_t before_size = 0;
    unsigned char const* after = nullptr;  // starts where the block ends
    std::size_t after_size = 0;
};

class window_index {
public:
    static constexpr std::size_t max_windows = std::size_t{1} << 17;

    // Forgets every window and makes room for `window_count` of them (at
    // most max_windows).
    void reset(std::size_t window_count) noexcept;

    // Indexes the windows of `text` that take in at least one byte of
    // [secret_begin, secret_end): the rest of the text is no secret. False,
    // with the windows that found no room left out, when the room of the
    // last reset is used up.
    bool add(unsigned char const* text, std::size_t size, std::size_t secret_begin, std::size_t secret_end) noexcept;

    // Overwrites with '*' every byte of `bytes` that lies in a run of
    // `run_size` or more bytes of an indexed text, the run possibly going on
    // into the neighbours (which are only read). Runs are found on the bytes
    // as they were: overlapping runs are all blanked.
    void blank(unsigned char* bytes, std::size_t size, neighbours const& around = {}) const noexcept;

    // Whether an indexed window holds `byte`: a block whose edge byte none
    // holds has no run crossing that edge, so its neighbour need not be read.
    bool holds_byte(unsigned char byte) const noexcept { return ((bytes_[byte / 64] >> (byte % 64)) & 1) != 0; }

private:
    static constexpr unsigned table_bits_max = 18;
    static constexpr unsigned piece_bits = 20;

    bool holds(std::uint64_t window) const noexcept;
    bool piece_may_match(std::uint32_t piece) const noexcept;
    // Marks the windows of a small copy that straddles a block's edge.
    template <class Mark>
    void scan_copy(unsigned char const* copy, std::size_t size, Mark&& mark) const noexcept;

    // Open addressing; 0 is the empty entry, so the zero window has a flag.
    std::uint64_t table_[std::size_t{1} << table_bits_max] = {};
    std::uint64_t pieces_[(std::size_t{1} << piece_bits) / 64] = {};
    std::uint64_t bytes_[4] = {};
    unsigned table_bits_ = 0;
    std::size_t capacity_ = 0;  // windows the table takes: half its entries
    std::size_t count_ = 0;
    bool holds_zero_window_ = false;
};

}  // namespace corvelin::secret_windows
