/*
 * Tests the JSON serializer on Boost.Hana-adapted structs in both directions. The adapt lists, not
 * the declaration order, decide which members are written and in what order. The writer cases
 * cover each member kind, escaping and replacement of ill-formed UTF-8, and how floating values
 * are printed. The reader cases show that any body except an empty one falls back to zero values
 * when it is unparsable, mistyped or out of range, rather than reporting an error. The depth cases
 * show that nesting past max_nesting_depth is refused in the same way.
 */
#include "http_comm/json_serializer.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace serializer_test {

// The non-zero defaults show up in the output of a default-built list element, as "inner-default"
// and 7.
struct inner {
    std::string label = "inner-default";
    std::uint32_t count = 7;
};

// Declared in one order, listed in another: the list decides the JSON order.
struct outgoing {
    std::string name;
    std::uint64_t big = 0;
    std::uint8_t small = 0;
    float ratio = 0.0f;
    double precise = 0.0;
    bool flag = false;
    // Unlike std::optional, which is written as null when empty, an unset optional_field is left
    // out of the object altogether.
    corvelin::optional_field<std::string> build_id;
    std::optional<std::string> maybe;
    std::optional<std::vector<std::string>> tags;
    std::optional<inner> device;
    std::vector<inner> items;
};

struct numbers {
    float f = 0.0f;
    double d = 0.0;
};

struct incoming_inner {
    bool on = true;
    std::uint32_t level = 10;
};

// The defaults are non-zero so a case can tell kept defaults, which come only from an empty body,
// from values zeroed by the reader.
struct incoming {
    std::string id = "default-id";
    bool enabled = true;
    std::uint32_t count = 5;
    std::uint64_t total = 9;
    std::uint8_t small = 3;
    std::vector<std::string> names{"default"};
    incoming_inner inner;
};

}  // namespace serializer_test

BOOST_HANA_ADAPT_STRUCT(serializer_test::inner, label, count);
// flag is listed first and build_id third, so the JSON follows this list rather than the struct's
// layout.
BOOST_HANA_ADAPT_STRUCT(serializer_test::outgoing, flag, name, build_id, big, small, ratio, precise, maybe, tags,
                        device, items);
BOOST_HANA_ADAPT_STRUCT(serializer_test::numbers, f, d);
BOOST_HANA_ADAPT_STRUCT(serializer_test::incoming_inner, on, level);
BOOST_HANA_ADAPT_STRUCT(serializer_test::incoming, id, enabled, count, total, small, names, inner);

namespace {

using namespace serializer_test;
using quintavel::serializer_impl::rapidjson_details::deserialize_impl;
using quintavel::serializer_impl::rapidjson_details::max_nesting_depth;
using quintavel::serializer_impl::rapidjson_details::serialize_impl;

struct write_case {
    char const* what;
    std::function<void(outgoing&)> fill;
    std::string expected;
};

TEST(json_writer, writes_members_in_list_order_by_kind) {
    std::vector<write_case> const cases = {
        {"defaults: optional_field left out, empty optionals null, empty list",
         [](outgoing&) {},
         R"({"flag":false,"name":"","big":0,"small":0,"ratio":0.0,"precise":0.0,"maybe":null,"tags":null,)"
         R"("device":null,"items":[]})"},
        {"set values, engaged optionals, nested records",
         [](outgoing& p) {
             p.flag = true;
             p.name = "match";
             p.build_id = std::string("b-1");
             p.big = std::numeric_limits<std::uint64_t>::max();
             p.small = 255;
             p.ratio = 12.5f;
             p.precise = 1.0;
             p.maybe = "";
             p.tags = std::vector<std::string>{};
             p.device = inner{"gpu", 2};
             p.items = {inner{"a", 1}, inner{}};
         },
         R"({"flag":true,"name":"match","build_id":"b-1","big":18446744073709551615,"small":255,"ratio":12.5,)"
         R"("precise":1.0,"maybe":"","tags":[],"device":{"label":"gpu","count":2},)"
         R"("items":[{"label":"a","count":1},{"label":"inner-default","count":7}]})"},
        {"optional_field set to an empty text is an empty string",
         [](outgoing& p) { p.build_id = std::string(); },
         R"({"flag":false,"name":"","build_id":"","big":0,"small":0,"ratio":0.0,"precise":0.0,"maybe":null,)"
         R"("tags":null,"device":null,"items":[]})"},
        {"escaping of quote, backslash and control bytes; other bytes pass through",
         [](outgoing& p) {
             // The explicit length of 11 keeps exactly the bytes written: quote, backslash,
             // newline, tab, 0x1f, a valid two-byte UTF-8 sequence and '/'. The NUL is appended
             // separately because a literal would end at it.
             p.name = std::string("q\"b\\n\n\t\x1f\xc3\xa9/", 11) + std::string(1, '\0') + "z";
             p.tags = std::vector<std::string>{"x", "\x01"};
         },
         "{\"flag\":false,\"name\":\"q\\\"b\\\\n\\n\\t\\u001F\xc3\xa9/\\u0000z\",\"big\":0,\"small\":0,"
         "\"ratio\":0.0,\"precise\":0.0,\"maybe\":null,\"tags\":[\"x\",\"\\u0001\"],\"device\":null,\"items\":[]}"},
        {"ill-formed UTF-8 becomes U+FFFD, so one stray byte cannot spoil the document",
         [](outgoing& p) {
             // Each lone invalid byte becomes its own U+FFFD, so "\xff\xfe" yields two of them,
             // while the well-formed pair in the second tag passes through unchanged.
             p.name = "\xff\xfe-id";
             p.tags = std::vector<std::string>{"caf\xe9", "\xc3\xa9"};
         },
         "{\"flag\":false,\"name\":\"\xEF\xBF\xBD\xEF\xBF\xBD-id\",\"big\":0,\"small\":0,\"ratio\":0.0,"
         "\"precise\":0.0,\"maybe\":null,\"tags\":[\"caf\xEF\xBF\xBD\",\"\xc3\xa9\"],\"device\":null,\"items\":[]}"},
    };
    for (auto const& c : cases) {
        outgoing payload;
        c.fill(payload);
        EXPECT_EQ(serialize_impl<outgoing>::exec(payload), c.expected) << c.what;
    }
}

// Floats are printed after widening to double, so 0.1f appears as 0.10000000149011612. Whole
// values keep ".0", 1e21 stays in exponent form, and NaN and either infinity are written as null.
TEST(json_writer, floats_widen_doubles_round_trip_and_non_finite_become_null) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    struct number_case {
        float f;
        double d;
        std::string expected;
    };
    std::vector<number_case> const cases = {
        {0.1f, 0.1, R"({"f":0.10000000149011612,"d":0.1})"},
        {-3.0f, 1e21, R"({"f":-3.0,"d":1e21})"},
        {16.0f, 123456789.0, R"({"f":16.0,"d":123456789.0})"},
        {std::numeric_limits<float>::quiet_NaN(), nan, R"({"f":null,"d":null})"},
        {std::numeric_limits<float>::infinity(), -inf, R"({"f":null,"d":null})"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(serialize_impl<numbers>::exec(numbers{c.f, c.d}), c.expected) << c.expected;
    }

    numbers const awkward{0.0f, 0.30000000000000004};
    // Reading 0.30000000000000004 back as an equal double shows that doubles are written with
    // enough digits to round-trip.
    EXPECT_EQ(deserialize_impl<numbers>::exec(serialize_impl<numbers>::exec(awkward)).d, awkward.d);
}

struct read_case {
    char const* what;
    std::string body;
    incoming expected;
};

// Compares field by field, since incoming has no operator==, and labels each failure with the case
// text.
void expect_same(incoming const& actual, incoming const& expected, char const* what) {
    EXPECT_EQ(actual.id, expected.id) << what;
    EXPECT_EQ(actual.enabled, expected.enabled) << what;
    EXPECT_EQ(actual.count, expected.count) << what;
    EXPECT_EQ(actual.total, expected.total) << what;
    EXPECT_EQ(actual.small, expected.small) << what;
    EXPECT_EQ(actual.names, expected.names) << what;
    EXPECT_EQ(actual.inner.on, expected.inner.on) << what;
    EXPECT_EQ(actual.inner.level, expected.inner.level) << what;
}

TEST(json_reader, reads_members_by_kind_with_empty_values_for_missing_or_mistyped) {
    incoming const defaults;
    // The result of any failed or empty parse: top-level members are zero, while a missing nested
    // record keeps its own defaults (true, 10). An empty nested object, by contrast, zeroes it to
    // (false, 0).
    incoming const empty_object{"", false, 0, 0, 0, {}, incoming_inner{}};
    auto with = [&](std::function<void(incoming&)> change) {
        incoming value = empty_object;
        change(value);
        return value;
    };
    std::vector<read_case> const cases = {
        {"empty body gives the declared defaults", "", defaults},
        {"empty object: zero values, nested record keeps its defaults", "{}", empty_object},
        {"unparsable body", "<html>502</html>", empty_object},
        {"white space only", "   ", empty_object},
        {"trailing text after the object", R"({"id":"x"} y)", empty_object},
        {"root is an array", R"([{"id":"x"}])", empty_object},
        {"root is a string", R"("id")", empty_object},
        {"root is null", "null", empty_object},
        {"trailing comma is not accepted", R"({"id":"x",})", empty_object},
        {"every member present",
         R"({"id":"abc","enabled":true,"count":4294967295,"total":18446744073709551615,"small":255,)"
         R"("names":["a","b"],"inner":{"on":false,"level":3},"unknown":[1,2]})",
         incoming{"abc", true, 4294967295u, std::numeric_limits<std::uint64_t>::max(), 255, {"a", "b"},
                  incoming_inner{false, 3}}},
        {"mistyped members", R"({"id":5,"enabled":1,"count":"30","total":-5,"small":256,"names":"a","inner":7})",
         empty_object},
        {"switch from the string true", R"({"enabled":"true"})", empty_object},
        {"unsigned out of range", R"({"count":4294967296})", empty_object},
        {"unsigned negative", R"({"count":-1})", empty_object},
        {"unsigned with a fraction", R"({"count":30.0})", empty_object},
        {"unsigned with an exponent", R"({"count":1e2})", empty_object},
        {"list elements of another type read as empty", R"({"names":["a",1,null]})",
         with([](incoming& v) { v.names = {"a", "", ""}; })},
        {"nested empty object zeroes the nested members", R"({"inner":{}})",
         with([](incoming& v) { v.inner = incoming_inner{false, 0}; })},
        {"first of two equal names counts", R"({"id":"first","id":"second"})",
         with([](incoming& v) { v.id = "first"; })},
        {"names match with exact case", R"({"ID":"x","Enabled":true})", empty_object},
        {"escaped NUL ends the text", R"({"id":"ab\u0000cd"})", with([](incoming& v) { v.id = "ab"; })},
        {"a NUL byte ends the body", std::string("{\"id\":\"a\"}\0 trailing", 19),
         with([](incoming& v) { v.id = "a"; })},
    };
    for (auto const& c : cases) {
        expect_same(deserialize_impl<incoming>::exec(c.body), c.expected, c.what);
    }
}

// A value inside `levels` containers: "[[0]]" for two levels of arrays.
std::string nested_value(std::size_t levels, std::string const& open, std::string const& close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) {
        text += open;
    }
    text += "0";
    for (std::size_t i = 0; i < levels; ++i) {
        text += close;
    }
    return text;
}

TEST(json_reader, refuses_answers_nested_deeper_than_the_limit_like_an_unparsable_body) {
    // The root object is the first level; "deep" is not a listed member, so
    // only the depth of what it holds decides.
    constexpr std::size_t limit = max_nesting_depth;
    // The root object counts as level one, so limit-1 containers inside it reach exactly the limit
    // and are read, while limit containers make one level too many and are refused.
    auto within_root = [](std::string const& value) { return R"({"id":"read","deep":)" + value + "}"; };
    incoming const read_normally{"read", false, 0, 0, 0, {}, incoming_inner{}};
    incoming const refused{"", false, 0, 0, 0, {}, incoming_inner{}};
    // Three times the limit of '[' characters, placed inside string values, where they must not
    // count toward the depth.
    std::string const brackets(3 * limit, '[');
    std::vector<read_case> const cases = {
        {"arrays at the limit", within_root(nested_value(limit - 1, "[", "]")), read_normally},
        {"arrays one past the limit", within_root(nested_value(limit, "[", "]")), refused},
        {"objects at the limit", within_root(nested_value(limit - 1, R"({"k":)", "}")), read_normally},
        {"objects one past the limit", within_root(nested_value(limit, R"({"k":)", "}")), refused},
        {"arrays and objects one past the limit", within_root(nested_value(limit / 2, R"([{"k":)", "}]")), refused},
        {"siblings at the limit do not add up",
         R"({"id":"read","a":)" + nested_value(limit - 1, "[", "]") + R"(,"b":)" + nested_value(limit - 1, "[", "]") +
             "}",
         read_normally},
        {"brackets and escaped quotes inside texts do not count",
         R"({"id":"read","deep":")" + brackets + R"(\"[\\","more":[")" + brackets + R"("]})", read_normally},
        {"a million levels", within_root(nested_value(1000000, "[", "]")), refused},
        {"a million levels left open", R"({"id":"read","deep":)" + std::string(1000000, '['), refused},
    };
    for (auto const& c : cases) {
        expect_same(deserialize_impl<incoming>::exec(c.body), c.expected, c.what);
    }
}

}  // namespace
