#pragma once

#include <string>
#include <vector>

#include "http_comm/http_records.h"

namespace corvelin::http_comm {

// The headers every backend endpoint sends, in the order the backend logs
// them: "Content-Type" (left out for a request without a body),
// "Authorization" with the bearer token, "Accept" and a fresh "X-Qv-Traceid".
enum class request_body { json, none };
std::vector<http_header> backend_request_headers(std::string const& token, request_body body = request_body::json);

}  // namespace corvelin::http_comm
