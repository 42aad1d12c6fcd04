/*
 * Assembles PUT requests that write one external identifier onto a profiling session. Both public
 * assemble methods forward to one template, which fills the topic's request and then stores its
 * callback, so the request is complete before the topic is handed on. The two topics differ only
 * in body type, and so in which identifier the JSON carries.
 */
#include "session/external_id_updates.h"

#include <utility>
#include <vector>

#include "http_comm/common.h"

namespace corvelin::http_comm {

namespace {

constexpr char const* session_resource =
    "/profiling/public/namespaces/{namespace}/versions/{gameVersionId}/sessions/{sessionId}";

template <class Topic, class Body>
void assemble_session_put(Topic& topic, std::string const& base_url, std::string const& namespace_,
                          std::string const& game_version_id, std::string const& token,
                          std::string const& session_id, Body const& body,
                          std::function<void(http_response<void> const&)> callback) {
    // The same four headers, in the same order, that backend_request_headers gives for a JSON
    // body, built here inline.
    std::vector<http_header> const headers{
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer " + token},
        {"Accept", "application/json"},
        {"X-Qv-Traceid", generate_trace_id()},
    };
    // The path parameter keys must match the braces in session_resource exactly; the empty list
    // means no query parameters.
    topic.request.assemble_req(http_method{"PUT"}, base_url + session_resource, headers,
                               {{"namespace", namespace_}, {"gameVersionId", game_version_id}, {"sessionId", session_id}},
                               {}, body);
    topic.callback = std::move(callback);
}

}  // namespace

void update_session_with_external_user_id::assemble(std::string const& base_url, std::string const& namespace_,
                                                    std::string const& game_version_id, std::string const& token,
                                                    std::string const& session_id,
                                                    types::session_info_update_external_user_id const& body,
                                                    std::function<void(http_response<void> const&)> callback) {
    // Passing *this hands over the topic itself; the template touches only its request and
    // callback members.
    assemble_session_put(*this, base_url, namespace_, game_version_id, token, session_id, body, std::move(callback));
}

void update_session_with_external_session_id::assemble(std::string const& base_url, std::string const& namespace_,
                                                       std::string const& game_version_id, std::string const& token,
                                                       std::string const& session_id,
                                                       types::session_info_update_external_session_id const& body,
                                                       std::function<void(http_response<void> const&)> callback) {
    assemble_session_put(*this, base_url, namespace_, game_version_id, token, session_id, body, std::move(callback));
}

}  // namespace corvelin::http_comm
