#pragma once

// Payload types <-> compact JSON.
//
// A payload is a plain structure with default member values whose member list
// is declared apart from it with BOOST_HANA_ADAPT_STRUCT (at global scope).
// The list's order is the order of the written members, whatever the order of
// declaration; each member's JSON name is its identifier.
//
// Writing: strings always as strings, each ill-formed UTF-8 sequence
// replaced by U+FFFD; integers in plain digits; float widened
// to double; doubles in shortest round-trip form, whole values with ".0"; a
// float or double that is not finite as null, so the body stays valid JSON;
// an unset corvelin::optional_field is left out; an empty std::optional is
// null; vectors as arrays; nested payloads as objects.
//
// Reading never fails: an empty body gives the payload's defaults; otherwise
// every listed member is read, and a missing or mistyped member gets the empty
// or zero value of its kind (a nested payload its own defaults). A body that
// does not parse, nests arrays and objects more than max_nesting_depth deep,
// or whose root is not an object, reads like "{}".
//
// from_json_impl and set_value_impl are class templates so that a payload
// module can specialise them for a member kind of its own.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/hana/accessors.hpp>
#include <boost/hana/adapt_struct.hpp>
#include <boost/hana/concept/struct.hpp>
#include <boost/hana/first.hpp>
#include <boost/hana/for_each.hpp>
#include <boost/hana/second.hpp>
#include <boost/hana/string.hpp>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "foundation/string_utils.h"
#include "http_comm/optional_field.h"

namespace quintavel::serializer_impl::rapidjson_details {

template <class T>
inline constexpr bool is_payload_v = boost::hana::Struct<T>::value;

template <class T>
struct is_optional_field : std::false_type {};
template <class T>
struct is_optional_field<corvelin::optional_field<T>> : std::true_type {};

// Visits every (JSON name, member) pair of a payload in member-list order.
template <class Payload, class Visitor>
void for_each_member(Payload&& payload, Visitor&& visit) {
    using plain = std::remove_cv_t<std::remove_reference_t<Payload>>;
    boost::hana::for_each(boost::hana::accessors<plain>(), [&](auto const& pair) {
        visit(boost::hana::to<char const*>(boost::hana::first(pair)), boost::hana::second(pair)(payload));
    });
}

// ---------------------------------------------------------------- writing

template <class V, class = void>
struct set_value_impl;

// Adds one member to a JSON object; an unset optional_field adds nothing.
template <class V>
void to_json(std::string_view name, V const& value, rapidjson::Value& object, rapidjson::Document& document) {
    if constexpr (is_optional_field<V>::value) {
        if (!value.has_value()) {
            return;
        }
    }
    auto& allocator = document.GetAllocator();
    rapidjson::Value json_name(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
    rapidjson::Value json_value;
    set_value_impl<V>::exec(json_value, value, document);
    object.AddMember(json_name, json_value, allocator);
}

// Appends one element to a JSON array.
template <class V>
void to_json(V const& value, rapidjson::Value& array, rapidjson::Document& document) {
    rapidjson::Value json_value;
    set_value_impl<V>::exec(json_value, value, document);
    array.PushBack(json_value, document.GetAllocator());
}

// Scalars and nested payloads.
template <class V, class>
struct set_value_impl {
    static void exec(rapidjson::Value& out, V const& value, rapidjson::Document& document) {
        if constexpr (std::is_same_v<V, std::string>) {
            // One stray byte (a game log line in another encoding) would make
            // the whole document unparseable for the backend.
            if (corvelin::is_valid_utf8(value)) {
                out.SetString(value.data(), static_cast<rapidjson::SizeType>(value.size()), document.GetAllocator());
            } else {
                std::string const repaired = corvelin::to_valid_utf8(value);
                out.SetString(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()),
                              document.GetAllocator());
            }
        } else if constexpr (std::is_same_v<V, bool>) {
            out.SetBool(value);
        } else if constexpr (std::is_floating_point_v<V>) {
            double const widened = static_cast<double>(value);
            if (std::isfinite(widened)) {
                out.SetDouble(widened);
            } else {
                out.SetNull();
            }
        } else if constexpr (std::is_integral_v<V> && std::is_unsigned_v<V>) {
            out.SetUint64(static_cast<std::uint64_t>(value));
        } else if constexpr (std::is_integral_v<V>) {
            out.SetInt64(static_cast<std::int64_t>(value));
        } else if constexpr (is_payload_v<V>) {
            out.SetObject();
            for_each_member(value, [&](char const* name, auto const& member) { to_json(name, member, out, document); });
        } else {
            static_assert(is_payload_v<V>, "no JSON form for this member kind");
        }
    }
};

template <class U>
struct set_value_impl<std::optional<U>> {
    static void exec(rapidjson::Value& out, std::optional<U> const& value, rapidjson::Document& document) {
        if (value.has_value()) {
            set_value_impl<U>::exec(out, *value, document);
        } else {
            out.SetNull();
        }
    }
};

// Only reached inside a list; as a member an unset field is left out.
template <class U>
struct set_value_impl<corvelin::optional_field<U>> {
    static void exec(rapidjson::Value& out, corvelin::optional_field<U> const& value, rapidjson::Document& document) {
        set_value_impl<std::optional<U>>::exec(out, value.as_optional(), document);
    }
};

template <class U, class A>
struct set_value_impl<std::vector<U, A>> {
    static void exec(rapidjson::Value& out, std::vector<U, A> const& values, rapidjson::Document& document) {
        out.SetArray();
        out.Reserve(static_cast<rapidjson::SizeType>(values.size()), document.GetAllocator());
        for (auto const& element : values) {
            to_json(element, out, document);
        }
    }
};

template <class T>
struct serialize_impl {
    static std::string exec(T const& payload) {
        rapidjson::Document document;
        document.SetObject();
        for_each_member(payload, [&](char const* name, auto const& member) { to_json(name, member, document, document); });
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        return std::string(buffer.GetString(), buffer.GetSize());
    }
};

// ---------------------------------------------------------------- reading

template <class V, class = void>
struct from_json_impl;

// No backend answer nests more than a few levels. A deeper document is read
// like one that does not parse: each level would cost memory while it is
// built, tens of bytes for every byte of a hostile body.
inline constexpr std::size_t max_nesting_depth = 256;

namespace detail {

// Whether the text, up to its first NUL, opens more than `limit` arrays and
// objects at once. One pass over the bytes, nothing built: brackets count
// outside strings only. Only valid JSON needs the right answer, anything
// else fails to parse all the same.
inline bool nests_deeper_than(char const* text, std::size_t limit) noexcept {
    std::size_t depth = 0;
    for (char const* at = text; *at != '\0'; ++at) {
        switch (*at) {
            case '"':
                // Over the string to its closing quote; an escape takes the
                // next character along, whatever it is.
                for (++at; *at != '"'; ++at) {
                    if (*at == '\0' || (*at == '\\' && *++at == '\0')) {
                        return false;
                    }
                }
                break;
            case '[':
            case '{':
                if (++depth > limit) {
                    return true;
                }
                break;
            case ']':
            case '}':
                depth -= depth > 0 ? 1 : 0;
                break;
            default:
                break;
        }
    }
    return false;
}

// Stands in for the root of a body that has no members to look at. Never
// freed: answers are read on library and host threads while the process exits.
inline rapidjson::Value const& empty_object() {
    static auto const* const object = new rapidjson::Value(rapidjson::kObjectType);
    return *object;
}

inline rapidjson::Value const* find_member(rapidjson::Value const& object, char const* name) {
    if (!object.IsObject()) {
        return nullptr;
    }
    auto const found = object.FindMember(rapidjson::StringRef(name, std::strlen(name)));
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// Reads one member of an object; a missing member reads as the value of a
// null, which every reader maps to its empty or default value.
template <class V>
V read_member(rapidjson::Value const& object, char const* name) {
    if (rapidjson::Value const* member = find_member(object, name)) {
        return from_json_impl<V>::exec(*member);
    }
    return from_json_impl<V>::exec(rapidjson::Value());
}

template <class T>
void read_members(T& payload, rapidjson::Value const& object) {
    for_each_member(payload, [&](char const* name, auto& member) {
        using member_type = std::remove_reference_t<decltype(member)>;
        member = read_member<member_type>(object, name);
    });
}

}  // namespace detail

// Scalars and nested payloads: the value when present and of the right JSON
// type, otherwise the empty or zero value (a nested payload its defaults).
template <class V, class>
struct from_json_impl {
    static V exec(rapidjson::Value const& value) {
        if constexpr (std::is_same_v<V, std::string>) {
            // Up to the first NUL, as a C text would be.
            return value.IsString() ? std::string(value.GetString()) : std::string();
        } else if constexpr (std::is_same_v<V, bool>) {
            return value.IsTrue();
        } else if constexpr (std::is_floating_point_v<V>) {
            return value.IsNumber() ? static_cast<V>(value.GetDouble()) : V{};
        } else if constexpr (std::is_integral_v<V> && std::is_unsigned_v<V>) {
            if constexpr (sizeof(V) == sizeof(std::uint64_t)) {
                return value.IsUint64() ? static_cast<V>(value.GetUint64()) : V{};
            } else {
                if (value.IsUint() && value.GetUint() <= std::numeric_limits<V>::max()) {
                    return static_cast<V>(value.GetUint());
                }
                return V{};
            }
        } else if constexpr (std::is_integral_v<V>) {
            if constexpr (sizeof(V) == sizeof(std::int64_t)) {
                return value.IsInt64() ? static_cast<V>(value.GetInt64()) : V{};
            } else {
                if (value.IsInt() && value.GetInt() >= std::numeric_limits<V>::min() &&
                    value.GetInt() <= std::numeric_limits<V>::max()) {
                    return static_cast<V>(value.GetInt());
                }
                return V{};
            }
        } else if constexpr (is_payload_v<V>) {
            V payload{};
            if (value.IsObject()) {
                detail::read_members(payload, value);
            }
            return payload;
        } else {
            static_assert(is_payload_v<V>, "no JSON reader for this member kind");
        }
    }

    // Looks the member up in the document's root object.
    static V exec(std::string const& name, rapidjson::Document const& document) {
        return detail::read_member<V>(document.IsObject() ? document : detail::empty_object(), name.c_str());
    }
};

template <class U>
struct from_json_impl<std::optional<U>> {
    static std::optional<U> exec(rapidjson::Value const& value) {
        if (value.IsNull()) {
            return std::nullopt;
        }
        return from_json_impl<U>::exec(value);
    }
};

template <class U>
struct from_json_impl<corvelin::optional_field<U>> {
    static corvelin::optional_field<U> exec(rapidjson::Value const& value) {
        return corvelin::optional_field<U>(from_json_impl<std::optional<U>>::exec(value));
    }
};

template <class U, class A>
struct from_json_impl<std::vector<U, A>> {
    static std::vector<U, A> exec(rapidjson::Value const& value) {
        std::vector<U, A> values;
        if (!value.IsArray()) {
            return values;
        }
        values.reserve(value.Size());
        for (auto const& element : value.GetArray()) {
            values.push_back(from_json_impl<U>::exec(element));
        }
        return values;
    }
};

template <class T>
struct deserialize_impl {
    static T exec(std::string const& body) {
        if (body.empty()) {
            return T{};
        }
        // The text ends at its first NUL. Too deep a body is not parsed at
        // all; the parse is iterative all the same, so the stack never
        // depends on the body.
        rapidjson::Document document;
        if (!detail::nests_deeper_than(body.c_str(), max_nesting_depth)) {
            document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(body.c_str());
        }
        rapidjson::Value const& root =
            (!document.HasParseError() && document.IsObject()) ? static_cast<rapidjson::Value const&>(document)
                                                               : detail::empty_object();
        T payload{};
        detail::read_members(payload, root);
        return payload;
    }
};

}  // namespace quintavel::serializer_impl::rapidjson_details
