/*
 * Builds the header list shared by the backend endpoints, calling generate_trace_id once per list
 * so each request carries its own trace value.
 */
#include "session/endpoint_headers.h"

#include "http_comm/common.h"

namespace corvelin::http_comm {

std::vector<http_header> backend_request_headers(std::string const& token, request_body body) {
    std::vector<http_header> headers;
    // Four is the most headers the list can hold, reached with a JSON body.
    headers.reserve(4);
    if (body == request_body::json) {
        headers.emplace_back("Content-Type", "application/json");
    }
    headers.emplace_back("Authorization", "Bearer " + token);
    headers.emplace_back("Accept", "application/json");
    headers.emplace_back("X-Qv-Traceid", generate_trace_id());
    return headers;
}

}  // namespace corvelin::http_comm
