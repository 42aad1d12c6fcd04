/*
 * Prepares the GET of a namespace's hitch configuration, with no body and no Content-Type header.
 */
#include "session/hitch_config.h"

#include <utility>

#include "http_comm/common.h"
#include "session/endpoint_headers.h"

namespace corvelin {

void get_game_config_topic::assemble(
    std::string const& base_url, std::string const& namespace_, std::string const& token,
    std::function<void(http_comm::http_response<types::game_config_response> const&)> callback) {
    // Without a body there is no assemble_req: the URL is built here.
    request.method = http_comm::http_method{"GET"};
    request.url = base_url + "/config/public/namespaces/{namespace}/configs";
    request.headers = http_comm::backend_request_headers(token, http_comm::request_body::none);
    request.path_params = {{"namespace", namespace_}};
    // Cleared so that a reused topic sends neither a query nor a body left from an earlier
    // assemble.
    request.queries.clear();
    request.serialized_body.clear();
    // Given namespace "ns1", the {namespace} placeholder becomes ns1, so the path ends in
    // /namespaces/ns1/configs.
    http_comm::setup_url_params(request.url, request.path_params);
    http_comm::setup_url_queries(request.url, request.queries);
    this->callback = std::move(callback);
}

}  // namespace corvelin
