/*
 * Builds the profiling upload: a PUT of the instrumentation data to the game version's data path,
 * with upload headers made from the token, and keeps the callback for the response.
 */
#include "diagnostics/submit_profiling_data.h"

#include <utility>

#include "diagnostics/upload_headers.h"

namespace corvelin::http_comm {

void submit_profiling_data::assemble(std::string const& base_url, std::string const& namespace_,
                                     std::string const& game_version_id, std::string const& token,
                                     types::instrumentation_data const& body,
                                     std::function<void(http_response<void> const&)> callback) {
    // The keys of the map after the headers match the {namespace} and {gameVersionId} placeholders
    // in the path.
    request.assemble_req(http_method{"PUT"}, base_url + "/data/public/namespaces/{namespace}/versions/{gameVersionId}",
                         upload_headers(token), {{"namespace", namespace_}, {"gameVersionId", game_version_id}}, {},
                         body);
    this->callback = std::move(callback);
}

}  // namespace corvelin::http_comm
