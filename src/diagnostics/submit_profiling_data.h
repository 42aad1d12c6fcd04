#pragma once

#include <functional>
#include <string>

#include "diagnostics/instrumentation_data.h"
#include "http_comm/http_request.h"
#include "http_comm/http_response.h"

namespace corvelin::http_comm {

// The periodic profiling upload: PUT of the frames collected for a session
// onto the game version's data resource.
class submit_profiling_data
    : public topic<http_request<types::instrumentation_data, std::string>, http_response<void>> {
public:
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "submit profiling data";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& game_version_id,
                  std::string const& token, types::instrumentation_data const& body,
                  std::function<void(http_response<void> const&)> callback);
};

}  // namespace corvelin::http_comm
