#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>

#include "http_comm/curl_task.h"
#include "http_comm/http_response.h"

namespace corvelin::http_comm_impl {

// Bounds that keep a peer which accepts a connection and then stalls from
// pinning a thread or holding up shutdown. A transfer that hits one ends
// without an answer (status 0).
// A synchronous transfer also has an overall time-out: a peer trickling a
// few bytes a second passes the low-speed check and would otherwise hold
// the sending thread (and a shutdown waiting for it) indefinitely.
struct transfer_limits {
    long connect_timeout_s = 10;
    long low_speed_limit_bytes_per_s = 1;
    long low_speed_time_s = 30;
    long synchronous_timeout_s = 60;
};

// A "Content-Length" header reserves body capacity up to this much; a
// larger announcement is not trusted with memory before the bytes arrive.
constexpr std::size_t max_reserved_body_bytes = std::size_t{1} << 20;
// Backend answers are small JSON documents; a peer that keeps sending is cut
// off here instead of growing the game's memory without bound.
constexpr std::size_t max_response_body_bytes = std::size_t{16} << 20;

// How much of a response body a transfer keeps for a callback of type F:
// all of it (up to the cap above) for a body that is decoded, a prefix for
// a log line or an error text otherwise.
template <class F>
struct kept_body_bytes_for : std::integral_constant<std::size_t, max_response_body_bytes> {};
template <>
struct kept_body_bytes_for<std::function<void(http_comm::http_response<void> const&)>>
    : std::integral_constant<std::size_t, http_comm::kept_body_prefix_bytes> {};

// What every transfer of the back end shares.
struct transfer_settings {
    std::filesystem::path ca_certificate_path;  // empty: libcurl's built-in store
    std::string proxy_address;                  // empty: no proxy
    transfer_limits limits;
};

// libcurl callbacks. The body's user pointer is the task, which says how
// much of the body to keep; the rest is received and dropped. The headers'
// user pointer is the task's response record.
std::size_t on_receiving_response_body(char* data, std::size_t size, std::size_t count, void* task);
std::size_t on_receiving_response_headers(char* data, std::size_t size, std::size_t count, void* record);
// Ends the transfer once the deadline (the user pointer) has passed.
int on_transfer_progress(void* deadline, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

// Sets the options that do not depend on the method: header list, URL, TLS
// verification, proxy, the response callbacks and the transfer bounds.
void set_shared_options(curl_task& task, std::string const& url, transfer_settings const& settings);

// Sets the method and how the body goes out; false for a method it does not
// know, which must not be performed.
bool set_method_options(curl_task& task, std::string const& method);

// The same for a multipart form, which carries no body of its own.
bool set_multipart_method_options(curl_task& task, std::string const& method);

// The synchronous multipart path also takes GET, HEAD and DELETE; their own
// options are set and the form is attached all the same.
bool set_synchronous_multipart_method_options(curl_task& task, std::string const& method);

// Adds one "file" part per file to the task's form and posts the form.
void attach_multipart_files(curl_task& task);

// The status a synchronous transfer reports: a failed transfer (time-out,
// reset, truncated body) counts as no answer at all, whatever its status
// line said.
unsigned int final_status(long response_code, CURLcode result);

}  // namespace corvelin::http_comm_impl
