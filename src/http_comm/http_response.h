#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "http_comm/http_records.h"
#include "http_comm/json_serializer.h"

namespace corvelin::http_comm {

// What is kept of a response body that nothing decodes or that waits too
// long for the host: enough for a log line or an error text.
inline constexpr std::size_t kept_body_prefix_bytes = 4096;

// What the transport saw of one finished exchange. Nothing in it refers to
// the request or to the transfer, so a copy outlives both.
template <class R>
struct http_response;

// The five raw results, as every kind of record keeps them.
template <class Record>
void store_exchange(Record& record, unsigned int status, int error, std::string const& text,
                    std::vector<http_header> const& headers, std::string const& body) {
    record.status = status;
    record.error = error;
    record.text = text;
    record.headers = headers;
    record.body = body;
}

template <>
struct http_response<void> {
    unsigned int status = 0;  // 0 when no answer came
    int error = 0;            // the transport's error number
    std::string text;         // the request's URL
    std::vector<http_header> headers;
    std::string body;

    void assemble_response(unsigned int answer_status, int transport_error, std::string const& answer_text,
                           std::vector<http_header> const& answer_headers, std::string const& answer_body) {
        store_exchange(*this, answer_status, transport_error, answer_text, answer_headers, answer_body);
    }
};

// The same with the body decoded into R, whatever the status: an error body
// fills the members it happens to name, anything else gives empty values.
template <class R>
struct http_response {
    unsigned int status = 0;
    int error = 0;
    std::string text;
    std::vector<http_header> headers;
    R data{};
    std::string body;

    void assemble_response(unsigned int answer_status, int transport_error, std::string const& answer_text,
                           std::vector<http_header> const& answer_headers, std::string const& answer_body) {
        store_exchange(*this, answer_status, transport_error, answer_text, answer_headers, answer_body);
        data = quintavel::serializer_impl::rapidjson_details::deserialize_impl<R>::exec(body);
    }
};

// The untyped form in which the transport carries a completion: status,
// transport error, text, response headers and body.
using transport_callback = std::function<void(unsigned int, int, std::string const&,
                                              std::vector<http_header> const&, std::string const&)>;

// Wraps a typed callback so that the transport can call it with raw results;
// the record is built, and the body decoded, only when there is a callback.
template <class R>
transport_callback construct_response_callback(std::function<void(http_response<R> const&)> const& callback) {
    return [callback](unsigned int status, int error, std::string const& text, std::vector<http_header> const& headers,
                      std::string const& body) {
        if (!callback) {
            return;
        }
        http_response<R> response;
        response.assemble_response(status, error, text, headers, body);
        callback(response);
    };
}

}  // namespace corvelin::http_comm
