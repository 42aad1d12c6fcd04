#pragma once

#include <functional>
#include <vector>

#include "corvelin/cvl_http.h"
#include "session/session_creation.h"

namespace corvelin::session::pc_session_impl {

// Called with the answer's record and the session and profile identifiers
// in force once the answer has been applied.
using session_callback = std::function<void(cvl_callback_http_response const&, char const*, char const*)>;

using session_answer_callback =
    std::function<void(http_comm::create_session_v2_with_device_and_thirdparty::ResponseType const&)>;

// The completion of a session creation. It runs inside cvl_tick: on 201 it
// stores the session and profile identifiers; whatever the status it copies
// the web configuration's switches into the settings and resets the recorder
// settings to their defaults; on 201 with a session identifier it writes the
// recorder values into the host's INI file at `config_path`; it reads them
// back from that file in any case; last it calls each non-empty callback of
// the list, in order.
session_answer_callback get_store_session_and_web_configuration_callback(std::vector<session_callback> const& callbacks);

}  // namespace corvelin::session::pc_session_impl
