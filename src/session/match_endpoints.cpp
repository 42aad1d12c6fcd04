/*
 * Fills the three match POST requests. Each builds its URL from matches_resource, uses the default
 * JSON headers with the bearer token, and stores the callback after the request. Begin and end
 * take their path identifiers from the body itself, so those identifiers appear both in the path
 * and in the JSON.
 */
#include "session/match_endpoints.h"

#include <utility>

#include "session/endpoint_headers.h"

namespace corvelin::http_comm {

namespace {

constexpr char const* matches_resource = "/profiling/public/namespaces/{namespace}/matches";

}  // namespace

void create_match::assemble(std::string const& base_url, std::string const& namespace_, std::string const& token,
                            types::create_match const& body,
                            std::function<void(http_response<types::create_match_response> const&)> callback) {
    // Only {namespace} appears in this path; the body carries the external identifiers.
    request.assemble_req(http_method{"POST"}, base_url + matches_resource, backend_request_headers(token),
                         {{"namespace", namespace_}}, {}, body);
    this->callback = std::move(callback);
}

void begin_match_session::assemble(
    std::string const& base_url, std::string const& namespace_, std::string const& token,
    types::begin_match_session const& body,
    std::function<void(http_response<types::begin_match_session_response> const&)> callback) {
    request.assemble_req(http_method{"POST"}, base_url + matches_resource + "/{matchId}/sessions",
                         backend_request_headers(token), {{"namespace", namespace_}, {"matchId", body.match_id}}, {},
                         body);
    this->callback = std::move(callback);
}

void end_match_session::assemble(std::string const& base_url, std::string const& namespace_, std::string const& token,
                                 types::end_match_session const& body,
                                 std::function<void(http_response<void> const&)> callback) {
    // Example: match_id "m1" and session_id "s1" give a path ending in
    // /matches/m1/sessions/s1/end.
    request.assemble_req(http_method{"POST"}, base_url + matches_resource + "/{matchId}/sessions/{sessionId}/end",
                         backend_request_headers(token),
                         {{"namespace", namespace_}, {"matchId", body.match_id}, {"sessionId", body.session_id}}, {},
                         body);
    this->callback = std::move(callback);
}

}  // namespace corvelin::http_comm
