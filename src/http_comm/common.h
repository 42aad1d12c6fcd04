#pragma once

#include <string>
#include <vector>

#include "foundation/error.h"
#include "http_comm/http_records.h"

namespace corvelin::http_comm {

// Replaces, for each parameter in order, the first "{name}" of the URL by the
// URL-encoded value. 14 at the first parameter whose placeholder is missing;
// the replacements made before it stay.
error::code setup_url_params(std::string& url, std::vector<path_param> const& params);

// Appends "?" and the "name=encoded value" pairs joined by "&"; nothing for an
// empty list. Always 0.
error::code setup_url_queries(std::string& url, std::vector<query> const& queries);

// A fresh "X-Qv-Traceid" value: the epoch seconds in lower-case hexadecimal,
// "-", a fresh UUID.
std::string generate_trace_id();

// True for statuses that a re-send cannot cure: 4xx (every status whose
// remainder by 400 is below 100) and 0, a transfer that got no answer.
bool is_client_side_error(unsigned int status);

// The value of the first header with that name, compared without regard to
// letter case (HTTP/2 delivers names in lower case); empty when none.
std::string get_header_value(std::string const& name, std::vector<http_header> const& headers);

// The same for the last header of that name: what a host is told as a
// request's trace identifier.
std::string get_last_header_value(std::string const& name, std::vector<http_header> const& headers);

}  // namespace corvelin::http_comm
