#pragma once

#include <functional>
#include <string>

#include "diagnostics/log_stream_payload.h"
#include "http_comm/http_request.h"
#include "http_comm/http_response.h"

namespace corvelin::http_comm {

// The log-stream upload: PUT of a batch of lines. Sent only synchronously
// from the streamer's own thread; its callback alone judges the status.
class log_streaming : public topic<http_request<types::log_stream_payload, std::string>, http_response<void>> {
public:
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "log streaming";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& token,
                  types::log_stream_payload const& body,
                  std::function<void(http_response<void> const&)> callback);
};

}  // namespace corvelin::http_comm
