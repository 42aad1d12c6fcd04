#pragma once

#include <functional>
#include <string>
#include <utility>

#include "http_comm/http_request.h"
#include "http_comm/http_response.h"
#include "session/endpoint_headers.h"

namespace corvelin::http_comm {

// Every update of an existing session is a PUT of a JSON body onto the same
// resource; the endpoints differ only in their body.
inline constexpr char const* session_resource =
    "/profiling/public/namespaces/{namespace}/versions/{gameVersionId}/sessions/{sessionId}";

template <class Topic, class Body>
void assemble_session_put(Topic& topic, std::string const& base_url, std::string const& namespace_,
                          std::string const& game_version_id, std::string const& token, std::string const& session_id,
                          Body const& body, std::function<void(http_response<void> const&)> callback) {
    topic.request.assemble_req(http_method{"PUT"}, base_url + session_resource, backend_request_headers(token),
                               {{"namespace", namespace_}, {"gameVersionId", game_version_id}, {"sessionId", session_id}},
                               {}, body);
    topic.callback = std::move(callback);
}

}  // namespace corvelin::http_comm
