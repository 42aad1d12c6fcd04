#include "foundation/crash_secrets.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace corvelin::crash_secrets {

namespace {

constexpr std::size_t secret_count = 4;
constexpr std::size_t held_count = secret_count * kept_values;
static_assert(held_count * (max_held_size - secret_windows::run_size + 1) <= secret_windows::window_index::max_windows);

// One value, written by a publisher while a crash may read it: an odd
// sequence number says a write is under way, a changed one that the reader
// met a writer midway.
struct held_value {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint32_t> size{0};
    std::atomic<std::uint32_t> secret_begin{0};
    std::atomic<std::uint32_t> secret_end{0};
    std::atomic<char> bytes[max_held_size] = {};
};

// A ring of one slot more than the values kept: the slot a publisher
// writes never holds one of the last `kept_values`.
struct history {
    std::mutex writer;
    std::atomic<std::uint64_t> published{0};
    held_value slots[kept_values + 1];
};

// Constant-initialised: a secret published by a static constructor, or
// read by a crash during static destruction, finds its storage in place.
history histories[secret_count];
// Counts every change, so the crash path indexes the values again only
// after one.
std::atomic<std::uint64_t> changes{0};

// Only the crash path's one caller touches these. The copies are wiped
// once indexed; the index lives on as long as the values it was made of.
struct copied_value {
    std::size_t size;
    std::size_t secret_begin;
    std::size_t secret_end;
    unsigned char bytes[max_held_size];
};
copied_value copies[held_count];
secret_windows::window_index index;
std::uint64_t indexed_changes = ~std::uint64_t{0};

bool equals_newest(history const& values, std::string_view text, std::size_t secret_begin,
                   std::size_t secret_end) {
    std::uint64_t const published = values.published.load(std::memory_order_relaxed);
    if (published == 0) {
        return false;
    }
    held_value const& newest = values.slots[(published - 1) % (kept_values + 1)];
    if (newest.size.load(std::memory_order_relaxed) != text.size() ||
        newest.secret_begin.load(std::memory_order_relaxed) != secret_begin ||
        newest.secret_end.load(std::memory_order_relaxed) != secret_end) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (newest.bytes[i].load(std::memory_order_relaxed) != text[i]) {
            return false;
        }
    }
    return true;
}

// False when a writer kept changing the value under the reader; `out`
// holds `out.size` bytes of the last attempt either way.
bool copy_value(held_value const& source, copied_value& out) noexcept {
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::uint32_t const before = source.sequence.load(std::memory_order_acquire);
        if (before % 2 != 0) {
            continue;
        }
        out.size = source.size.load(std::memory_order_relaxed);
        out.secret_begin = source.secret_begin.load(std::memory_order_relaxed);
        out.secret_end = source.secret_end.load(std::memory_order_relaxed);
        // Acquire loads: the second look at the sequence cannot move ahead
        // of them.
        for (std::size_t i = 0; i < out.size; ++i) {
            out.bytes[i] = static_cast<unsigned char>(source.bytes[i].load(std::memory_order_acquire));
        }
        if (source.sequence.load(std::memory_order_relaxed) == before) {
            return true;
        }
    }
    return false;
}

void wipe(copied_value& value) noexcept {
    for (std::size_t i = 0; i < value.size; ++i) {
        // Volatile, so the wipe is not dropped as a dead store.
        *static_cast<unsigned char volatile*>(&value.bytes[i]) = 0;
    }
    value.size = 0;
}

void index_held_values() noexcept {
    std::size_t copied = 0;
    std::size_t windows = 0;
    bool whole[held_count] = {};
    for (history const& values : histories) {
        std::uint64_t const published = values.published.load(std::memory_order_acquire);
        for (std::uint64_t back = 1; back <= kept_values && back <= published; ++back) {
            whole[copied] = copy_value(values.slots[(published - back) % (kept_values + 1)], copies[copied]);
            std::size_t const size = copies[copied].size;
            windows += whole[copied] && size >= secret_windows::run_size ? size - secret_windows::run_size + 1 : 0;
            ++copied;
        }
    }
    index.reset(windows);
    for (std::size_t i = 0; i < copied; ++i) {
        if (whole[i]) {
            index.add(copies[i].bytes, copies[i].size, copies[i].secret_begin, copies[i].secret_end);
        }
        wipe(copies[i]);
    }
}

secret_windows::window_index const& current_index() noexcept {
    std::uint64_t const seen = changes.load(std::memory_order_acquire);
    if (seen != indexed_changes) {
        index_held_values();
        indexed_changes = seen;
    }
    return index;
}

}  // namespace

void publish(secret which, std::string_view text, std::size_t secret_begin, std::size_t secret_end) {
    text = text.substr(0, max_held_size);
    secret_end = secret_end < text.size() ? secret_end : text.size();
    secret_begin = secret_begin < secret_end ? secret_begin : secret_end;
    history& values = histories[static_cast<unsigned>(which)];
    std::lock_guard<std::mutex> lock(values.writer);
    if (equals_newest(values, text, secret_begin, secret_end)) {
        return;
    }
    std::uint64_t const published = values.published.load(std::memory_order_relaxed);
    held_value& target = values.slots[published % (kept_values + 1)];
    target.sequence.fetch_add(1, std::memory_order_acq_rel);
    for (std::size_t i = 0; i < text.size(); ++i) {
        target.bytes[i].store(text[i], std::memory_order_relaxed);
    }
    target.size.store(static_cast<std::uint32_t>(text.size()), std::memory_order_relaxed);
    target.secret_begin.store(static_cast<std::uint32_t>(secret_begin), std::memory_order_relaxed);
    target.secret_end.store(static_cast<std::uint32_t>(secret_end), std::memory_order_relaxed);
    target.sequence.fetch_add(1, std::memory_order_release);
    values.published.store(published + 1, std::memory_order_release);
    changes.fetch_add(1, std::memory_order_release);
}

void blank(unsigned char* bytes, std::size_t size, secret_windows::neighbours const& around) noexcept {
    current_index().blank(bytes, size, around);
}

bool may_hold(unsigned char byte) noexcept { return current_index().holds_byte(byte); }

}  // namespace corvelin::crash_secrets
