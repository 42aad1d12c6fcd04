#include "corvelin/cvl_session_updates.h"

#include <string>
#include <utility>

#include "config/settings.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/request_sender.h"
#include "session/external_id_updates.h"

namespace {

using corvelin::guarded_call;

// The two updates differ only in their endpoint, their body and the words
// of their answer lines.
template <class Endpoint, class Body>
cvl_error_code send_external_id(char const* external_id, char const* success_format, char const* failure_format) {
    if (external_id == nullptr) {
        return corvelin::error::null_argument;
    }
    std::string id(external_id);
    Body body{id};
    // The answer names the session known when it arrives, which may differ
    // from the one the request went out with.
    auto on_answer = [id, success_format, failure_format](corvelin::http_comm::http_response<void> const& response) {
        auto const session = corvelin::session_id::get();
        corvelin::log::global_log.log(corvelin::log::info, response.status == 204 ? success_format : failure_format,
                                      session, id);
    };
    using sender = corvelin::http_comm::request_sender<corvelin::http_comm_impl::curl, decltype(&Endpoint::assemble)>;
    return sender::send(corvelin::base_url::get(), corvelin::namespace_::get(), corvelin::game_version_id::get(),
                        corvelin::api_key::get(), corvelin::session_id::get(), body, std::move(on_answer));
}

}  // namespace

CVL_API cvl_error_code cvl_update_existing_session_with_external_user_id(char const* external_user_id) {
    return guarded_call(
        "cvl_update_existing_session_with_external_user_id", cvl_error_code{corvelin::error::missing_pending_request_pool},
        [external_user_id] {
            return send_external_id<corvelin::http_comm::update_session_with_external_user_id,
                                    corvelin::types::session_info_update_external_user_id>(
                external_user_id, "Session {} info updated with external user id {}",
                "Failed updating session {} info with external user id {}");
        });
}

CVL_API cvl_error_code cvl_update_existing_session_with_external_session_id(char const* external_session_id) {
    return guarded_call(
        "cvl_update_existing_session_with_external_session_id",
        cvl_error_code{corvelin::error::missing_pending_request_pool}, [external_session_id] {
            return send_external_id<corvelin::http_comm::update_session_with_external_session_id,
                                    corvelin::types::session_info_update_external_session_id>(
                external_session_id, "Session {} info updated with external session id {}",
                "Failed updating session {} info with external session id {}");
        });
}
