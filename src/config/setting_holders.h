#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// Storage for the process-wide settings. The host writes settings on its own
// thread while library threads read them, so every holder is safe to read
// and write concurrently: texts are published as immutable shared values
// (a reader never sees a torn string), switches and numbers are atomics.
// All holders are constant-initialised, so a setting holds its default before
// any code of the library runs, and trivially destructible, so none is torn
// down at exit: a game quits while its other threads still read and write
// settings, and they keep working until the process is gone.
namespace corvelin::settings {

// One immutable value, or none, replaced as a whole. A reader gets its own
// share of the value, which a later write cannot free under it.
template <class T>
class shared_slot {
public:
    constexpr shared_slot() noexcept = default;
    shared_slot(shared_slot const&) = delete;
    shared_slot& operator=(shared_slot const&) = delete;

    std::shared_ptr<T const> load() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return current_ != nullptr ? *current_ : nullptr;
    }

    void store(T value) { replace(std::make_shared<T const>(std::move(value))); }
    void reset() { replace(nullptr); }

private:
    void replace(std::shared_ptr<T const> next) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (current_ == nullptr) {
                if (next == nullptr) {
                    return;
                }
                current_ = new std::shared_ptr<T const>();
            }
            current_->swap(next);
        }
        // The value written over is freed here, outside the lock, unless a
        // reader still holds it.
    }

    mutable std::mutex mutex_;
    // Made by the first write and never freed, so the slot has no destructor
    // for the statics' teardown to run while another thread reads it.
    std::shared_ptr<T const>* current_ = nullptr;
};

// A text that always holds a value; it starts as a static text.
class text_value {
public:
    constexpr explicit text_value(char const* initial) noexcept : initial_(initial) {}

    std::string get() const {
        auto const held = slot_.load();
        return held ? *held : std::string(initial_);
    }
    void set(std::string text) { slot_.store(std::move(text)); }

private:
    char const* initial_;
    shared_slot<std::string> slot_;
};

// An optional text; no value at start.
class optional_text_value {
public:
    constexpr optional_text_value() noexcept = default;

    std::optional<std::string> get() const {
        auto const held = slot_.load();
        return held ? std::optional<std::string>(*held) : std::nullopt;
    }
    bool has_value() const { return slot_.load() != nullptr; }
    void set(std::optional<std::string> text) {
        if (text) {
            slot_.store(std::move(*text));
        } else {
            slot_.reset();
        }
    }

private:
    shared_slot<std::string> slot_;
};

// The override slot of a text or optional-text setting: while it holds a
// value, readers see it. The override of an optional text may itself hold no
// text, which still hides the setting's value.
template <class T>
class shared_override {
public:
    constexpr shared_override() noexcept = default;

    std::optional<T> get() const {
        auto const held = slot_.load();
        return held ? std::optional<T>(*held) : std::nullopt;
    }
    void set(T value) { slot_.store(std::move(value)); }
    void clear() { slot_.reset(); }

private:
    shared_slot<T> slot_;
};

using text_override = shared_override<std::string>;
using optional_text_override = shared_override<std::optional<std::string>>;

// A switch, a number or a one-byte enumeration.
template <class T>
class atomic_value {
public:
    constexpr explicit atomic_value(T initial) noexcept : value_(initial) {}

    T get() const noexcept { return value_.load(); }
    void set(T value) noexcept { value_.store(value); }

private:
    std::atomic<T> value_;
};

// The override slot of a switch or a number of at most 32 bits, packed with
// its presence into one atomic word so that a reader never sees a presence
// flag without its value.
template <class T>
class atomic_override {
    static_assert(sizeof(T) <= sizeof(std::uint32_t));

public:
    constexpr atomic_override() noexcept = default;

    std::optional<T> get() const noexcept {
        auto const packed = packed_.load();
        if ((packed & present_bit) == 0) {
            return std::nullopt;
        }
        return static_cast<T>(static_cast<std::uint32_t>(packed));
    }
    void set(T value) noexcept {
        packed_.store(present_bit | static_cast<std::uint32_t>(value));
    }
    void clear() noexcept { packed_.store(0); }

private:
    static constexpr std::uint64_t present_bit = std::uint64_t{1} << 32;
    std::atomic<std::uint64_t> packed_{0};
};

// The reader rule: the override when it holds a value, else the value.
template <class T>
T effective(atomic_override<T> const& local_config_value, atomic_value<T> const& value) noexcept {
    if (auto const pinned = local_config_value.get()) {
        return *pinned;
    }
    return value.get();
}

inline std::string effective(text_override const& local_config_value, text_value const& value) {
    if (auto pinned = local_config_value.get()) {
        return std::move(*pinned);
    }
    return value.get();
}

inline std::optional<std::string> effective(optional_text_override const& local_config_value,
                                            optional_text_value const& value) {
    if (auto pinned = local_config_value.get()) {
        return std::move(*pinned);
    }
    return value.get();
}

static_assert(std::is_trivially_destructible_v<shared_slot<std::string>> &&
                  std::is_trivially_destructible_v<text_value> &&
                  std::is_trivially_destructible_v<optional_text_value> &&
                  std::is_trivially_destructible_v<text_override> &&
                  std::is_trivially_destructible_v<optional_text_override> &&
                  std::is_trivially_destructible_v<atomic_value<std::uint32_t>> &&
                  std::is_trivially_destructible_v<atomic_override<std::uint32_t>>,
              "a setting's holder must outlive every thread: nothing may destroy it at exit");

}  // namespace corvelin::settings
