/*
 * Declares the topic that patches a stored user device, pairing a device-request body with an
 * answer that has no body.
 */
#pragma once

#include <functional>
#include <string>

#include "http_comm/http_request.h"
#include "http_comm/http_response.h"
#include "session/session_payloads.h"

namespace corvelin::http_comm {

// PATCH of the backend's record of a user's device, keyed by its identifier.
class update_user_device
    : public topic<http_request<types::session_v2_user_device_request, std::string>, http_response<void>> {
public:
    // The status the answer must carry to count as success.
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "update user device";

    // Fills the request and keeps the callback; device_id chooses which record is patched.
    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& token,
                  std::string const& device_id, types::session_v2_user_device_request const& body,
                  std::function<void(http_response<void> const&)> callback);
};

}  // namespace corvelin::http_comm
