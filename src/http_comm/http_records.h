#pragma once

#include <string>

namespace corvelin::http_comm {

// A request or response header, sent and recorded exactly as given.
struct http_header {
    http_header() = default;
    http_header(std::string const& header_name, std::string const& header_value)
        : name(header_name), value(header_value) {}

    std::string name;
    std::string value;
};

// A placeholder of a URL template ("{name}") and the value that replaces it,
// before URL encoding.
struct path_param {
    std::string name;
    std::string value;
};

// One "name=value" pair of a query string; the value is URL-encoded when the
// URL is built, the name is not.
struct query {
    std::string name;
    std::string value;
};

}  // namespace corvelin::http_comm
