/*
 * Builds the log-stream upload request as a PUT of the payload to the namespace's logs path.
 */
#include "diagnostics/log_streaming.h"

#include <utility>

#include "diagnostics/upload_headers.h"

namespace corvelin::http_comm {

void log_streaming::assemble(std::string const& base_url, std::string const& namespace_,
                             std::string const& token, types::log_stream_payload const& body,
                             std::function<void(http_response<void> const&)> callback) {
    // The {namespace} placeholder is filled from the parameter map; the callback is kept on the
    // topic.
    request.assemble_req(http_method{"PUT"}, base_url + "/data/public/namespaces/{namespace}/logs",
                         upload_headers(token), {{"namespace", namespace_}}, {}, body);
    this->callback = std::move(callback);
}

}  // namespace corvelin::http_comm
