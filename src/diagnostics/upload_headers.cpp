/*
 * Builds an upload's three headers: the JSON content type, the caller's token after "Bearer ", and
 * a newly generated trace identifier.
 */
#include "diagnostics/upload_headers.h"

#include "http_comm/common.h"

namespace corvelin::http_comm {

std::vector<http_header> upload_headers(std::string const& token) {
    return {
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer " + token},
        {"X-Qv-Traceid", generate_trace_id()},
    };
}

}  // namespace corvelin::http_comm
