/*
 * Wraps std::optional so the JSON serializer can tell an unset member, which it leaves out, from
 * one set to empty, which it writes as null. Every constructor, assignment and accessor forwards
 * to the single std::optional member, and as_optional hands that member to code that treats both
 * cases alike.
 */
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace corvelin {

// An optional value for JSON payloads: while unset the serializer leaves the
// member out entirely, where an empty std::optional is written as null.
template <class T>
class optional_field {
public:
    optional_field() = default;
    // An empty std::optional gives an unset field, which is how the reader turns a null or missing
    // member into one.
    optional_field(std::optional<T> value) : value_(std::move(value)) {}
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&>>>
    optional_field(U&& value) : value_(T(std::forward<U>(value))) {}

    optional_field& operator=(std::optional<T> value) {
        value_ = std::move(value);
        return *this;
    }
    // Assigning a value sets the field.
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&>>>
    optional_field& operator=(U&& value) {
        // A T is built from the argument first, so any value T can be constructed from sets the
        // field.
        value_ = T(std::forward<U>(value));
        return *this;
    }

    bool has_value() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return value_.has_value(); }

    T& value() & { return value_.value(); }
    T const& value() const& { return value_.value(); }
    T& operator*() & { return *value_; }
    T const& operator*() const& { return *value_; }
    T* operator->() { return &*value_; }
    T const* operator->() const { return &*value_; }

    template <class U>
    T value_or(U&& fallback) const& {
        return value_.value_or(std::forward<U>(fallback));
    }

    void reset() noexcept { value_.reset(); }

    std::optional<T> const& as_optional() const noexcept { return value_; }

    // Two fields are equal when both are unset or both hold equal values.
    friend bool operator==(optional_field const& a, optional_field const& b) { return a.value_ == b.value_; }
    friend bool operator!=(optional_field const& a, optional_field const& b) { return a.value_ != b.value_; }

private:
    std::optional<T> value_;
};

}  // namespace corvelin
