#pragma once

#include <regex>
#include <string>
#include <vector>

#include "support/loopback_http_server.h"

namespace corvelin::test {

// The names of the library's own headers among those received, in order.
inline std::vector<std::string> own_header_names(recorded_request const& request) {
    std::vector<std::string> names;
    for (auto const& [name, value] : request.headers) {
        if (name == "Content-Type" || name == "Authorization" || name == "Accept" || name == "X-Qv-Traceid") {
            names.push_back(name);
        }
    }
    return names;
}

inline std::vector<std::string> const json_request_headers{"Content-Type", "Authorization", "Accept",
                                                           "X-Qv-Traceid"};

// The body with every millisecond UTC time replaced by "<time>".
inline std::string mask_times(std::string const& body) {
    static std::regex const time(R"("\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z")");
    return std::regex_replace(body, time, "\"<time>\"");
}

}  // namespace corvelin::test
