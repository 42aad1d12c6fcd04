#pragma once

#include <string>
#include <vector>

#include "http_comm/http_records.h"

namespace corvelin::http_comm {

// The headers of an upload to the data service: JSON, the bearer token and a
// fresh trace identifier, in this order. No "Accept": the answer's body is
// never read.
std::vector<http_header> upload_headers(std::string const& token);

}  // namespace corvelin::http_comm
