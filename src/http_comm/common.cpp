/*
 * Builds request URLs by filling path placeholders and appending query strings, makes trace
 * identifiers, classifies statuses and looks up headers by name. Path and query values go through
 * the codec's URL encoding, except path values made only of dots, which are written as escaped
 * dots. Both header lookups share one ASCII-only case-insensitive comparison, one scanning from
 * the front and the other from the back.
 */
#include "http_comm/common.h"

#include <chrono>
#include <cstdio>

#include "foundation/codec.h"
#include "foundation/log.h"
#include "foundation/uuid.h"

namespace corvelin::http_comm {

namespace {

// A value such as "." or ".." would become a path segment of its own and walk
// the URL path; written as "%2E" each, it stays an ordinary segment.
std::string encode_path_value(std::string const& value) {
    // Only values made wholly of dots take this branch: ".." becomes "%2E%2E", while an empty
    // value or "a.b" goes to url_encode.
    if (!value.empty() && value.find_first_not_of('.') == std::string::npos) {
        std::string encoded;
        encoded.reserve(value.size() * 3);
        for (std::size_t i = 0; i < value.size(); ++i) {
            encoded += "%2E";
        }
        return encoded;
    }
    return quintavel::codec::url_encode(value);
}

// Only A to Z are folded, independent of the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name_ignoring_case(std::string const& a, std::string const& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

error::code setup_url_params(std::string& url, std::vector<path_param> const& params) {
    for (auto const& param : params) {
        std::string const placeholder = "{" + param.name + "}";
        // Only the first occurrence is replaced; a second "{name}" stays unless another parameter
        // of that name follows.
        std::size_t const at = url.find(placeholder);
        if (at == std::string::npos) {
            return error::invalid_url_path_parameter;
        }
        url.replace(at, placeholder.size(), encode_path_value(param.value));
    }
    return error::success;
}

error::code setup_url_queries(std::string& url, std::vector<query> const& queries) {
    if (queries.empty()) {
        return error::success;
    }
    url += '?';
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (i != 0) {
            url += '&';
        }
        // Names are appended as given; only values are encoded.
        url += queries[i].name;
        url += '=';
        url += quintavel::codec::url_encode(queries[i].value);
    }
    return error::success;
}

std::string generate_trace_id() {
    auto const seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    char hex[32];
    // Seconds are written in hexadecimal without padding: 1'700'000'000 gives "6553f100", well
    // within the 32-byte buffer.
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(seconds));
    std::string trace_id = std::string(hex) + "-" + generate_uuid(false);
    log::global_log.log(log::verbose, "Corvelin TraceID: {}", trace_id);
    return trace_id;
}

// 404 % 400 is 4 and 0 % 400 is 0, both true; 500 % 400 is 100 and 200 % 400 is 200, both false.
bool is_client_side_error(unsigned int status) { return status % 400 < 100; }

std::string get_header_value(std::string const& name, std::vector<http_header> const& headers) {
    for (auto const& header : headers) {
        if (same_name_ignoring_case(header.name, name)) {
            return header.value;
        }
    }
    return std::string();
}

std::string get_last_header_value(std::string const& name, std::vector<http_header> const& headers) {
    for (auto header = headers.rbegin(); header != headers.rend(); ++header) {
        if (same_name_ignoring_case(header->name, name)) {
            return header->value;
        }
    }
    return std::string();
}

}  // namespace corvelin::http_comm
