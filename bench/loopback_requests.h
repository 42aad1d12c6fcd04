/*
 * Defines the one request both transport clients send, so the pipeline and plain libcurl put the
 * same bytes on the wire. The pipeline side is a topic whose assemble fills method, URL, headers
 * and an item payload and keeps the callback; `sender` sends it through the curl worker. The plain
 * side, plain_transfer, builds an easy handle from the same header list and from json_body, the
 * item serialized once. Both read request_headers, so a header added there reaches both clients.
 */
#pragma once

// The request the transport benchmarks send: a small JSON POST answered 201,
// through the pipeline or, as the same bytes, through plain libcurl.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "http_comm/curl_http_worker.h"
#include "http_comm/http_request.h"
#include "http_comm/request_sender.h"

namespace bench_requests {

// The JSON payload; the pipeline throughput run varies `number` per request, while json_body
// always holds number 1.
struct item {
    std::string name;
    std::uint32_t number = 0;
};

}  // namespace bench_requests

// Exposes both fields to the Boost.Hana-based serializer; a field left out here would be missing
// from the JSON body.
BOOST_HANA_ADAPT_STRUCT(bench_requests::item, name, number);

namespace bench_requests {

// Returned fresh on each call; the topic and plain_transfer both build their headers from this
// list.
inline std::vector<corvelin::http_comm::http_header> request_headers() {
    return {{"Content-Type", "application/json"},
            {"Authorization", "Bearer bench-key"},
            {"Accept", "application/json"},
            {"X-Qv-Traceid", "00000000-0000-4000-8000-000000000000"}};
}

struct create_item : corvelin::http_comm::topic<corvelin::http_comm::http_request<item, std::string>,
                                                corvelin::http_comm::http_response<void>> {
    static constexpr unsigned int success_status = 201;
    static constexpr char const* topic_name = "bench create item";

    void assemble(std::string const& url, item const& payload,
                  std::function<void(corvelin::http_comm::http_response<void> const&)> done) {
        // The empty braces leave the two middle request parts empty; the payload goes last and is
        // serialized by the pipeline.
        request.assemble_req(corvelin::http_comm::http_method{"POST"}, url, request_headers(), {}, {}, payload);
        callback = std::move(done);
    }
};

using sender = corvelin::http_comm::request_sender<corvelin::http_comm_impl::curl, decltype(&create_item::assemble)>;

// The body the pipeline sends, for the clients that send it themselves.
inline std::string const& json_body() {
    // Serialized on the first call and kept for the process's life, so the pointer handed to
    // CURLOPT_POSTFIELDS stays valid for every transfer.
    static std::string const body =
        quintavel::serializer_impl::rapidjson_details::serialize_impl<item>::exec(item{"bench", 1});
    return body;
}

// The same request as a plain libcurl easy handle; the answer is dropped.
struct plain_transfer {
    // Made before the constructor body runs, so the setopt calls below always have a handle to
    // work on.
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;

    explicit plain_transfer(std::string const& url) {
        for (auto const& header : request_headers()) {
            headers = curl_slist_append(headers, (header.name + ": " + header.value).c_str());
        }
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // Set before POSTFIELDS so libcurl takes the length from here and does not call strlen on
        // the body.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(json_body().size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json_body().c_str());
        // Reports every byte as taken, so libcurl drops the answer and the transfer still counts
        // as finished.
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) {
            return size * count;
        });
    }
    ~plain_transfer() {
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
    // Copying is deleted because two copies would each clean up the same handle and free the same
    // header list.
    plain_transfer(plain_transfer const&) = delete;
    plain_transfer& operator=(plain_transfer const&) = delete;
};

}  // namespace bench_requests
