/*
 * Declares two topics that each PUT one external identifier onto the same session resource; the
 * answer carries no data, and only 204 counts as success. A caller runs assemble with the URL
 * parts, token, session and body, and the callback later receives the response.
 */
#pragma once

#include <functional>
#include <string>

#include "http_comm/http_request.h"
#include "http_comm/http_response.h"
#include "session/external_id_payloads.h"

namespace corvelin::http_comm {

// PUT of the external user identifier onto the session resource.
class update_session_with_external_user_id
    : public topic<http_request<types::session_info_update_external_user_id, std::string>, http_response<void>> {
public:
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "update session info";

    // The template in the .cpp fills `request` from these arguments and keeps `callback`;
    // namespace_, game_version_id and session_id become path parameters.
    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& game_version_id,
                  std::string const& token, std::string const& session_id,
                  types::session_info_update_external_user_id const& body,
                  std::function<void(http_response<void> const&)> callback);
};

// PUT of the external session identifier onto the session resource.
class update_session_with_external_session_id
    : public topic<http_request<types::session_info_update_external_session_id, std::string>, http_response<void>> {
public:
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "update session info for external session id";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& game_version_id,
                  std::string const& token, std::string const& session_id,
                  types::session_info_update_external_session_id const& body,
                  std::function<void(http_response<void> const&)> callback);
};

}  // namespace corvelin::http_comm
