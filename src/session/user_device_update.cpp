/*
 * Assembles the PATCH that updates the backend's record of one user device. The namespace and
 * device identifier fill the URL placeholders, and the device request is the JSON body.
 */
#include "session/user_device_update.h"

#include <utility>

#include "session/endpoint_headers.h"

namespace corvelin::http_comm {

void update_user_device::assemble(std::string const& base_url, std::string const& namespace_,
                                  std::string const& token, std::string const& device_id,
                                  types::session_v2_user_device_request const& body,
                                  std::function<void(http_response<void> const&)> callback) {
    // Unlike the session PUTs, no game version appears in the path: devices are addressed per
    // namespace only.
    request.assemble_req(http_method{"PATCH"},
                         base_url + "/profiling/public/namespaces/{namespace}/users/devices/{deviceId}",
                         backend_request_headers(token), {{"namespace", namespace_}, {"deviceId", device_id}}, {},
                         body);
    this->callback = std::move(callback);
}

}  // namespace corvelin::http_comm
