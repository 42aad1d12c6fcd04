#include "foundation/crash_secrets.h"

#include <cstdint>
#include <mutex>
#include <thread>

#include "foundation/proxy_credentials.h"

namespace corvelin::crash_secrets {

namespace {

constexpr std::size_t secret_count = 4;
constexpr std::size_t slot_count = kept_values + 1;
constexpr std::size_t held_count = secret_count * kept_values;
constexpr std::size_t host_text_count = 2;
constexpr std::size_t being_set_count = host_text_count * setters_at_once;
// A proxy address being set brings its user and its password, decoded:
// together shorter than the address, so at most two texts' worth of windows.
constexpr std::size_t being_set_texts = setters_at_once + 2 * setters_at_once;
static_assert((held_count + being_set_texts) * (max_held_size - secret_windows::run_size + 1) <=
              secret_windows::window_index::max_windows);

// One value, written by a publisher while a crash may read it: an odd
// sequence number says a write is under way, a changed one that the reader
// met a writer midway.
struct held_value {
    std::atomic<std::uint32_t> sequence{0};
    // Which publication this is (1 for a secret's first): tells the newest
    // values apart whatever the ring did while a crash read it.
    std::atomic<std::uint64_t> number{0};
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
    held_value slots[slot_count];
};

// Constant-initialised: a secret published by a static constructor, or
// read by a crash during static destruction, finds its storage in place.
history histories[secret_count];
// Counts every change, texts being set included, so the crash path indexes
// the values again only after one.
std::atomic<std::uint64_t> changes{0};
// Where the host keeps each text being set; null in a free slot.
std::atomic<char const*> texts_being_set[host_text_count][setters_at_once] = {};

// Only the crash path's one caller touches these. The copies are wiped
// once indexed; the index lives on as long as the values it was made of.
struct copied_value {
    std::uint64_t number;
    std::size_t size;
    std::size_t secret_begin;
    std::size_t secret_end;
    unsigned char bytes[max_held_size];
};
copied_value copies[secret_count * slot_count];
struct copied_host_text {
    std::size_t size;  // read, the end of the text and what follows included
    unsigned char bytes[max_held_size];
    std::size_t decoded_size;
    unsigned char decoded[max_held_size];  // a proxy's user, then its password
};
copied_host_text host_copies[being_set_count];
secret_windows::window_index index;
std::uint64_t indexed_changes = ~std::uint64_t{0};

// A text to index: only the windows that take in a byte of [secret_begin,
// secret_end) count.
struct indexed_text {
    unsigned char const* bytes;
    std::size_t size;
    std::size_t secret_begin;
    std::size_t secret_end;
};
constexpr std::size_t most_indexed_texts = secret_count * slot_count + 3 * being_set_count;
indexed_text texts_to_index[most_indexed_texts];

bool equals_newest(history const& values, std::string_view text, std::size_t secret_begin,
                   std::size_t secret_end) {
    std::uint64_t const published = values.published.load(std::memory_order_relaxed);
    if (published == 0) {
        return false;
    }
    held_value const& newest = values.slots[(published - 1) % slot_count];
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
        out.number = source.number.load(std::memory_order_relaxed);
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

void wipe(unsigned char* bytes, std::size_t& size) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        // Volatile, so the wipe is not dropped as a dead store.
        *static_cast<unsigned char volatile*>(&bytes[i]) = 0;
    }
    size = 0;
}

// Whether `copies[candidate]` is among the `kept_values` newest of the
// `copies` whole.
bool among_newest(copied_value const* copies, bool const* whole, std::size_t candidate) noexcept {
    std::size_t newer = 0;
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        newer += whole[slot] && copies[slot].number > copies[candidate].number ? 1 : 0;
    }
    return newer < kept_values;
}

// Copies the newest values of one secret into `out` (one entry per slot)
// and says which to index. Publishers may go on meanwhile: a slot chosen
// from one look at the publication count can be rewritten with a newer
// value before it is read, while the value published in between sits in a
// slot not chosen. So a copy counts only when each value read is the one
// the count named; after too many tries (a publisher that never pauses)
// every slot is read and the newest copies by number are indexed.
void copy_newest(history const& values, copied_value* out, bool* indexed) noexcept {
    for (int attempt = 0; attempt < 1024; ++attempt) {
        std::uint64_t const published = values.published.load(std::memory_order_acquire);
        std::size_t const count = published < kept_values ? static_cast<std::size_t>(published) : kept_values;
        bool intact = true;
        for (std::size_t back = 1; back <= count && intact; ++back) {
            copied_value& copy = out[back - 1];
            intact = copy_value(values.slots[(published - back) % slot_count], copy) &&
                     copy.number == published - back + 1;
        }
        if (intact) {
            for (std::size_t slot = 0; slot < slot_count; ++slot) {
                indexed[slot] = slot < count;
            }
            return;
        }
    }
    bool whole[slot_count] = {};
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        whole[slot] = copy_value(values.slots[slot], out[slot]) && out[slot].number != 0;
    }
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        indexed[slot] = whole[slot] && among_newest(out, whole, slot);
    }
}

// Reads the host's text at `text` into `copy`, max_held_size bytes at
// most (fewer where readable memory ends); answers the text's size, up to
// its terminating zero.
std::size_t read_host_text(memory_reader read, char const* text, copied_host_text& copy) noexcept {
    copy.size = read(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text)), copy.bytes, max_held_size);
    std::size_t size = 0;
    while (size < copy.size && copy.bytes[size] != 0) {
        ++size;
    }
    return size;
}

// The texts of the setters under way, read from the host's memory into
// `host_copies`, with what the setters derive from them; answers how many
// it put in `out`.
std::size_t copy_texts_being_set(memory_reader read, indexed_text* out) noexcept {
    std::size_t count = 0;
    for (std::size_t kind = 0; kind < host_text_count; ++kind) {
        for (std::size_t slot = 0; slot < setters_at_once; ++slot) {
            char const* const text = texts_being_set[kind][slot].load(std::memory_order_acquire);
            if (text == nullptr) {
                continue;
            }
            copied_host_text& copy = host_copies[kind * setters_at_once + slot];
            std::size_t const size = read_host_text(read, text, copy);
            if (kind == static_cast<std::size_t>(host_text::api_key)) {
                out[count++] = {copy.bytes, size, 0, size};
                continue;
            }
            std::string_view const address(reinterpret_cast<char const*>(copy.bytes), size);
            proxy_credentials::place const place = proxy_credentials::locate(address);
            if (place.empty()) {
                continue;
            }
            out[count++] = {copy.bytes, size, place.begin, place.end};
            auto* const decoded = reinterpret_cast<char*>(copy.decoded);
            std::size_t const user =
                proxy_credentials::percent_decode(address.substr(place.begin, place.user_end - place.begin), decoded);
            out[count++] = {copy.decoded, user, 0, user};
            copy.decoded_size = user;
            if (place.has_password()) {
                std::size_t const password = proxy_credentials::percent_decode(
                    address.substr(place.user_end + 1, place.end - place.user_end - 1), decoded + user);
                out[count++] = {copy.decoded + user, password, 0, password};
                copy.decoded_size += password;
            }
        }
    }
    return count;
}

void index_held_values(memory_reader read) noexcept {
    indexed_text* const texts = texts_to_index;
    std::size_t count = 0;
    bool indexed[secret_count * slot_count] = {};
    for (std::size_t secret = 0; secret < secret_count; ++secret) {
        copy_newest(histories[secret], &copies[secret * slot_count], &indexed[secret * slot_count]);
    }
    for (std::size_t at = 0; at < secret_count * slot_count; ++at) {
        if (indexed[at]) {
            texts[count++] = {copies[at].bytes, copies[at].size, copies[at].secret_begin, copies[at].secret_end};
        }
    }
    count += copy_texts_being_set(read, texts + count);
    std::size_t windows = 0;
    for (std::size_t at = 0; at < count; ++at) {
        std::size_t const size = texts[at].size;
        windows += size >= secret_windows::run_size ? size - secret_windows::run_size + 1 : 0;
    }
    index.reset(windows);
    for (std::size_t at = 0; at < count; ++at) {
        index.add(texts[at].bytes, texts[at].size, texts[at].secret_begin, texts[at].secret_end);
    }
    for (copied_value& copy : copies) {
        wipe(copy.bytes, copy.size);
    }
    for (copied_host_text& copy : host_copies) {
        wipe(copy.bytes, copy.size);
        wipe(copy.decoded, copy.decoded_size);
    }
}

secret_windows::window_index const& current_index(memory_reader read) noexcept {
    std::uint64_t const seen = changes.load(std::memory_order_acquire);
    if (seen != indexed_changes) {
        index_held_values(read);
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
    held_value& target = values.slots[published % slot_count];
    target.sequence.fetch_add(1, std::memory_order_acq_rel);
    target.number.store(published + 1, std::memory_order_relaxed);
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

being_set::being_set(host_text kind, char const* text) noexcept {
    if (text == nullptr) {
        return;
    }
    for (;;) {
        for (std::atomic<char const*>& slot : texts_being_set[static_cast<unsigned>(kind)]) {
            char const* free = nullptr;
            if (slot.compare_exchange_strong(free, text, std::memory_order_acq_rel)) {
                slot_ = &slot;
                changes.fetch_add(1, std::memory_order_release);
                // No copy of the text may be made ahead of this, not even
                // by the compiler: the crash sees this thread as it stopped.
                std::atomic_signal_fence(std::memory_order_seq_cst);
                return;
            }
        }
        // Each setter of the kind ends within microseconds.
        std::this_thread::yield();
    }
}

being_set::~being_set() {
    if (slot_ != nullptr) {
        // Release: the value is published (held) before its text is let go.
        slot_->store(nullptr, std::memory_order_release);
        changes.fetch_add(1, std::memory_order_release);
    }
}

void blank(unsigned char* bytes, std::size_t size, memory_reader read,
           secret_windows::neighbours const& around) noexcept {
    current_index(read).blank(bytes, size, around);
}

bool may_hold(unsigned char byte, memory_reader read) noexcept { return current_index(read).holds_byte(byte); }

}  // namespace corvelin::crash_secrets
