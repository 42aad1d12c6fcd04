#pragma once

#include <string>

#include "http_comm/http_response.h"
#include "session/session_created_info.h"
#include "session/session_payloads.h"

namespace corvelin::session {

// The external platforms an account may come from, as the backend names them.
bool is_known_thirdparty_platform(std::string const& platform);

// A session creation that carries the account: the device as gathered now,
// the build, the host's user name and the session it follows, if any.
types::client_desc_v2_with_device_and_thirdparty_request describe_session_with_account(
    types::session_v2_user_thirdparty_request account);

// Applies the backend's answer: on 201 the new session and profile become
// current and profiling restarts for the new session; any other answer keeps
// the current session, as it was, and is logged.
void apply_thirdparty_account_answer(std::string const& platform,
                                     http_comm::http_response<types::session_created_info> const& answer);

}  // namespace corvelin::session
