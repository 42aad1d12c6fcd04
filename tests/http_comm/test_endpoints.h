/*
 * Describes two requests for the pipeline's tests: a POST whose answer decodes into item_created
 * and a PUT whose answer is not decoded. Each assemble call fills the inherited request through
 * assemble_req with the method, URL template, headers, path parameters and the item_payload body,
 * then moves the completion callback into the inherited callback member.
 */
#pragma once

// Two endpoints shaped like the library's own, for the pipeline's tests.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "http_comm/common.h"
#include "http_comm/http_request.h"
#include "http_comm/http_response.h"

namespace endpoint_test {

struct item_payload {
    std::string name;
    std::uint32_t number = 0;
};

struct item_created {
    std::string session_id;
    bool accepted = false;
};

}  // namespace endpoint_test

// Registers both structs' members with Boost.Hana, outside the namespace where the macro has to be
// used, so generic code can walk them by name.
BOOST_HANA_ADAPT_STRUCT(endpoint_test::item_payload, name, number);
BOOST_HANA_ADAPT_STRUCT(endpoint_test::item_created, session_id, accepted);

namespace endpoint_test {

using namespace corvelin::http_comm;

// Builds the header list anew on every call, so each call invokes generate_trace_id once.
inline std::vector<http_header> json_headers(std::string const& token) {
    return {{"Content-Type", "application/json"},
            {"Authorization", "Bearer " + token},
            {"Accept", "application/json"},
            {"X-Qv-Traceid", generate_trace_id()}};
}

// POST with a decoded answer; success 201.
struct create_item : topic<http_request<item_payload, std::string>, http_response<item_created>> {
    static constexpr unsigned int success_status = 201;
    static constexpr char const* topic_name = "create item";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& token,
                  item_payload const& payload, std::function<void(http_response<item_created> const&)> done) {
        // The map pairs the {namespace} placeholder in the URL template with namespace_; the empty
        // braces pass an empty fifth argument.
        request.assemble_req(http_method{"POST"}, base_url + "/items/namespaces/{namespace}/items", json_headers(token),
                             {{"namespace", namespace_}}, {}, payload);
        callback = std::move(done);
    }
};

// PUT without a decoded answer; success 204.
struct update_item : topic<http_request<item_payload, std::string>, http_response<void>> {
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "update item";

    void assemble(std::string const& base_url, std::string const& item_id, item_payload const& payload,
                  std::function<void(http_response<void> const&)> done) {
        // Sends the fixed token "t" rather than a caller's token.
        request.assemble_req(http_method{"PUT"}, base_url + "/items/{itemId}", json_headers("t"),
                             {{"itemId", item_id}}, {}, payload);
        callback = std::move(done);
    }
};

}  // namespace endpoint_test
