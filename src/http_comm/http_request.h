#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "http_comm/common.h"
#include "http_comm/http_method.h"
#include "http_comm/http_records.h"
#include "http_comm/json_serializer.h"

namespace corvelin::http_comm {

// A request as the transport sends it (method, final URL, headers, JSON text)
// beside the payload the text was made from. It is assembled once; every
// attempt sends the same bytes.
template <class Body, class Text = std::string>
struct http_request {
    static_assert(std::is_same_v<Text, std::string>, "requests carry their JSON as std::string");

    http_method method;
    std::string url;
    std::vector<http_header> headers;
    std::vector<path_param> path_params;
    std::vector<query> queries;
    Body body{};
    std::string serialized_body;

    // Replaces every field; a placeholder missing from the URL leaves the
    // URL half-filled, and the request goes out as it is.
    void assemble_req(http_method const& request_method, std::string const& request_url,
                      std::vector<http_header> const& request_headers, std::vector<path_param> request_path_params,
                      std::vector<query> const& request_queries, Body const& payload) {
        method = request_method;
        url = request_url;
        headers = request_headers;
        path_params = std::move(request_path_params);
        queries = request_queries;
        body = payload;
        serialized_body = quintavel::serializer_impl::rapidjson_details::serialize_impl<Body>::exec(body);
        setup_url_params(url, path_params);
        setup_url_queries(url, queries);
    }
};

// A request without a body; its endpoint fills the fields itself.
template <class Text>
struct http_request<void, Text> {
    static_assert(std::is_same_v<Text, std::string>, "requests carry their JSON as std::string");

    http_method method;
    std::string url;
    std::vector<http_header> headers;
    std::vector<path_param> path_params;
    std::vector<query> queries;
    std::string serialized_body;
};

// One endpoint call: the request, a default response of the endpoint's type
// (never read) and the caller's completion callback, which may be empty.
//
// An endpoint class derives from one topic, adds no data, and declares:
//   static constexpr unsigned int success_status = 201;  // finishes at once
//   static constexpr char const* topic_name = "...";     // for log lines
//   void assemble(<its arguments>..., std::function<void(ResponseType const&)> callback);
template <class Request, class Response>
struct topic {
    using RequestType = Request;
    using ResponseType = Response;
    using callback_type = std::function<void(Response const&)>;

    Request request;
    Response response;
    callback_type callback;
};

}  // namespace corvelin::http_comm
