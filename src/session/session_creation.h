#pragma once

#include <functional>
#include <string>

#include "http_comm/http_request.h"
#include "http_comm/http_response.h"
#include "session/session_created_info.h"
#include "session/session_payloads.h"

namespace corvelin::http_comm {

// POST that asks the backend for a new session.
class create_session_v2_with_device_and_thirdparty
    : public topic<http_request<types::client_desc_v2_with_device_and_thirdparty_request, std::string>,
                   http_response<types::session_created_info>> {
public:
    static constexpr unsigned int success_status = 201;
    static constexpr char const* topic_name = "create new session v2 with device and/or thirdparty";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& game_version_id,
                  std::string const& token, types::client_desc_v2_with_device_and_thirdparty_request const& body,
                  std::function<void(ResponseType const&)> callback);
};

}  // namespace corvelin::http_comm

namespace corvelin::session {

// The device as the settings and the gathered facts describe it now; before
// gathering has ended the facts are empty and the memory 0. Without a GPU
// name the gathering found, the `gpu_name` setting may stand in.
enum class gpu_name_fallback { setting, none };
types::session_v2_user_device_request describe_device(gpu_name_fallback fallback);

// The description of a new session: the settings and the device facts as
// they are now. It never waits for the device-information gathering: before
// it has ended the facts are empty and the memory 0.
template <class T>
T gather_session_info_v2_with_device_and_thirdparty();

template <>
types::client_desc_v2_with_device_and_thirdparty_request
gather_session_info_v2_with_device_and_thirdparty<types::client_desc_v2_with_device_and_thirdparty_request>();

}  // namespace corvelin::session
