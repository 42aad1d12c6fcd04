#include "diagnostics/log_streaming.h"

#include <utility>
#include <vector>

#include "http_comm/common.h"

namespace corvelin::http_comm {

void log_streaming::assemble(std::string const& base_url, std::string const& namespace_,
                             std::string const& token, types::log_stream_payload const& body,
                             std::function<void(http_response<void> const&)> callback) {
    // Uploads carry no "Accept": the answer's body is never read.
    std::vector<http_header> const headers{
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer " + token},
        {"X-Qv-Traceid", generate_trace_id()},
    };
    request.assemble_req(http_method{"PUT"}, base_url + "/data/public/namespaces/{namespace}/logs", headers,
                         {{"namespace", namespace_}}, {}, body);
    this->callback = std::move(callback);
}

}  // namespace corvelin::http_comm
