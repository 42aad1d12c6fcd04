/*
 * Tests the URL, header and trace helpers and the assembly of a request model. Path parameters
 * fill {name} placeholders, queries append a query string, statuses are classified, trace
 * identifiers are built and logged, and headers are looked up by name. Cases check both the
 * returned code and the mutated string.
 */
#include "http_comm/common.h"

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_comm/http_request.h"
#include "support/log_capture.h"
#include "test_endpoints.h"

namespace {

using namespace corvelin::http_comm;

// One table row: failure label, URL before substitution, parameters in applied order, expected URL
// and code.
struct params_case {
    char const* what;
    std::string url;
    std::vector<path_param> params;
    std::string expected;
    int expected_code;
};

TEST(url_params, replace_placeholders_by_name_with_encoded_values) {
    std::vector<params_case> const cases = {
        {"no parameters", "https://h/a/{x}", {}, "https://h/a/{x}", 0},
        {"matched by name, not position", "https://h/{x}/{y}", {{"y", "2"}, {"x", "1"}}, "https://h/1/2", 0},
        {"missing placeholder stops there", "https://h/{x}/{y}", {{"x", "1"}, {"z", "3"}, {"y", "2"}},
         "https://h/1/{y}", 14},
        {"first occurrence only", "https://h/{x}/{x}", {{"x", "1"}}, "https://h/1/{x}", 0},
        {"a repeated name fills the next occurrence", "https://h/{x}/{x}", {{"x", "1"}, {"x", "2"}},
         "https://h/1/2", 0},
        {"empty name looks for braces", "https://h/{}", {{"", "v"}}, "https://h/v", 0},
        {"empty value leaves nothing", "https://h/m/{id}/s", {{"id", ""}}, "https://h/m//s", 0},
        {"slash, space and braces are encoded", "https://h/{a}/{b}", {{"a", "x/{b} y"}, {"b", "2"}},
         "https://h/x%2F%7Bb%7D%20y/2", 0},
        {"unreserved characters stay", "https://h/{a}", {{"a", "A-z_0.9~"}}, "https://h/A-z_0.9~", 0},
        {"a single dot cannot name the current folder", "https://h/s/{a}/end", {{"a", "."}}, "https://h/s/%2E/end",
         0},
        {"two dots cannot walk up", "https://h/s/{a}/end", {{"a", ".."}}, "https://h/s/%2E%2E/end", 0},
        {"dots beside other characters stay", "https://h/{a}", {{"a", "..x"}}, "https://h/..x", 0},
    };
    // Each case works on its own copy of the URL.
    for (auto const& c : cases) {
        std::string url = c.url;
        EXPECT_EQ(setup_url_params(url, c.params), c.expected_code) << c.what;
        EXPECT_EQ(url, c.expected) << c.what;
    }
}

TEST(url_queries, append_encoded_values_after_a_question_mark) {
    std::string url = "https://h/p";
    EXPECT_EQ(setup_url_queries(url, {}), 0);
    EXPECT_EQ(url, "https://h/p");
    // Names go in as given while values are encoded: c& stays raw but x=y becomes x%3Dy, and an
    // empty value still writes b=.
    EXPECT_EQ(setup_url_queries(url, {{"a", "1 2"}, {"b", ""}, {"c&", "x=y"}}), 0);
    EXPECT_EQ(url, "https://h/p?a=1%202&b=&c&=x%3Dy");
}

// For example 800 % 400 = 0 is a client error, while 503 % 400 = 103 is not.
TEST(client_side_error, covers_every_status_whose_remainder_by_400_is_below_100) {
    for (unsigned int status : {0u, 99u, 400u, 404u, 499u, 800u}) {
        EXPECT_TRUE(is_client_side_error(status)) << status;
    }
    for (unsigned int status : {100u, 200u, 201u, 204u, 302u, 399u, 500u, 503u, 799u}) {
        EXPECT_FALSE(is_client_side_error(status)) << status;
    }
}

TEST(trace_identifier, is_hex_seconds_a_hyphen_and_a_fresh_uuid) {
    corvelin::test::log_capture log(CVL_LOG_VERBOSE);
    auto const before = static_cast<long long>(std::time(nullptr));
    std::string const first = generate_trace_id();
    auto const after = static_cast<long long>(std::time(nullptr));
    std::string const second = generate_trace_id();
    EXPECT_EQ(log.lines(), (std::vector<std::pair<cvl_log_severity, std::string>>{
                               {CVL_LOG_VERBOSE, "Corvelin TraceID: " + first},
                               {CVL_LOG_VERBOSE, "Corvelin TraceID: " + second}}));
    std::regex const shape("[0-9a-f]{8}-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_NE(first, second);
    // time() reads a coarser clock than the library's, so near a second's
    // edge the identifier may be a second ahead of the time read after it.
    auto const seconds = static_cast<long long>(std::stoull(first.substr(0, 8), nullptr, 16));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after + 1);
}

// The lower-case entry comes first, so it wins over the exact-case one; prefixes and empty lists
// give an empty string.
TEST(header_lookup, ignores_letter_case_and_takes_the_first_match) {
    std::vector<http_header> const headers = {{"Content-Type", "json"},
                                              {"x-qv-traceid", "lower"},
                                              {"X-Qv-Traceid", "exact"}};
    EXPECT_EQ(get_header_value("X-Qv-Traceid", headers), "lower");
    EXPECT_EQ(get_header_value("content-type", headers), "json");
    EXPECT_EQ(get_header_value("X-Qv-Trace", headers), "");
    EXPECT_EQ(get_header_value("X-Qv-Traceid", {}), "");
}

// assemble_req replaces every field rather than merging, fills {id} and serializes the new
// payload; the copy keeps the URL after the source is reset, and its callback is empty because
// assemble got nullptr.
TEST(request_model, assembling_replaces_every_field_and_serializes_once) {
    endpoint_test::create_item topic;
    EXPECT_STREQ(topic.request.method.name, "GET");
    EXPECT_TRUE(topic.request.serialized_body.empty());

    topic.assemble("https://h", "ns one", "key", {"a", 1}, nullptr);
    topic.request.assemble_req(http_method{"PATCH"}, "https://h/{id}", {{"Accept", "x"}}, {{"id", "7"}}, {},
                               endpoint_test::item_payload{"b", 2});
    auto const& request = topic.request;
    EXPECT_STREQ(request.method.name, "PATCH");
    EXPECT_EQ(request.url, "https://h/7");
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.path_params.size(), 1u);
    EXPECT_TRUE(request.queries.empty());
    EXPECT_EQ(request.body.name, "b");
    EXPECT_EQ(request.serialized_body, R"({"name":"b","number":2})");

    endpoint_test::create_item copy = topic;
    topic = endpoint_test::create_item();
    EXPECT_EQ(copy.request.url, "https://h/7");
    EXPECT_FALSE(copy.callback);
}

}  // namespace
