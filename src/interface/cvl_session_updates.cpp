/*
 * Sends updates for an existing session and for the user's device record over curl, each behind a
 * C entry point run inside guarded_call. The two external-identifier updates share
 * send_external_id, which copies the host's text, builds the body and logs the answer against the
 * session identifier current when the answer arrives. Setting a third-party account checks the
 * platform and user identifier, stores all four texts in settings, then sends a session-creation
 * request describing the session with that account. The device update needs hardware information
 * to be loaded and sends the device description keyed by the stored device identifier.
 */
#include "corvelin/cvl_session_updates.h"

#include <string>
#include <utility>

#include "config/settings.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/request_sender.h"
#include "diagnostics/system_info.h"
#include "session/external_id_updates.h"
#include "session/session_creation.h"
#include "session/thirdparty_account.h"
#include "session/user_device_update.h"

namespace {

using corvelin::guarded_call;

// The two updates differ only in their endpoint, their body and the words
// of their answer lines.
template <class Endpoint, class Body>
cvl_error_code send_external_id(char const* external_id, char const* success_format, char const* failure_format) {
    // Only NULL is refused; an empty string is still sent.
    if (external_id == nullptr) {
        return corvelin::error::null_argument;
    }
    // The text is copied at once because both the body and the answer lambda need it after the
    // host's pointer may be gone.
    std::string id(external_id);
    Body body{id};
    // The answer names the session known when it arrives, which may differ
    // from the one the request went out with.
    auto on_answer = [id, success_format, failure_format](corvelin::http_comm::http_response<void> const& response) {
        auto const session = corvelin::session_id::get();
        // Any status other than 204 is logged with the failure wording.
        corvelin::log::global_log.log(corvelin::log::info, response.status == 204 ? success_format : failure_format,
                                      session, id);
    };
    using sender = corvelin::http_comm::request_sender<corvelin::http_comm_impl::curl, decltype(&Endpoint::assemble)>;
    // The request names the session read now, while the logged answer reads it again when it
    // arrives.
    return sender::send(corvelin::base_url::get(), corvelin::namespace_::get(), corvelin::game_version_id::get(),
                        corvelin::api_key::get(), corvelin::session_id::get(), body, std::move(on_answer));
}

// A NULL text reads as the empty one.
std::string text_of(char const* text) { return text != nullptr ? std::string(text) : std::string(); }

bool set_thirdparty_account(char const* platform_name, char const* user_id, char const* display_name,
                            char const* email_address) {
    namespace log = corvelin::log;
    corvelin::types::session_v2_user_thirdparty_request account;
    account.platform = text_of(platform_name);
    account.user_id = text_of(user_id);
    account.user_display_name = text_of(display_name);
    account.user_email = text_of(email_address);
    // Display name and email may be empty, but NULL or empty platform or user identifier ends the
    // call before anything is stored or sent.
    if (account.platform.empty() || account.user_id.empty()) {
        log::global_log.log(log::error, "Platform Name and Third Party Profile ID cannot be empty");
        return false;
    }
    // This test comes after the emptiness test, so an empty platform gets the emptiness message
    // rather than the invalid-name one.
    if (!corvelin::session::is_known_thirdparty_platform(account.platform)) {
        log::global_log.log(log::error,
                            "[{}] is not a valid Platform Name. Valid value: steam, epic, psn, xboxlive, nintendo",
                            account.platform);
        return false;
    }
    log::global_log.log(log::info, "Setup {} thirdparty account", account.platform);
    // Settings are written before the request goes out and stay written even if the send fails.
    corvelin::thirdparty_platform_name::set(account.platform);
    corvelin::thirdparty_user_id::set(account.user_id);
    corvelin::thirdparty_display_name::set(account.user_display_name);
    corvelin::thirdparty_email_address::set(account.user_email);

    // The platform is captured by copy because account is moved into the request description
    // below.
    auto on_answer = [platform = account.platform](
                         corvelin::http_comm::http_response<corvelin::types::session_created_info> const& answer) {
        corvelin::session::apply_thirdparty_account_answer(platform, answer);
    };
    using endpoint = corvelin::http_comm::create_session_v2_with_device_and_thirdparty;
    using sender = corvelin::http_comm::request_sender<corvelin::http_comm_impl::curl, decltype(&endpoint::assemble)>;
    auto const sent = sender::send(corvelin::base_url::get(), corvelin::namespace_::get(),
                                   corvelin::game_version_id::get(), corvelin::api_key::get(),
                                   corvelin::session::describe_session_with_account(std::move(account)),
                                   std::move(on_answer));
    // Engine plug-ins read true as "the request could not be sent".
    return sent != corvelin::error::success;
}

cvl_error_code update_user_device_info() {
    // Until hardware information is loaded nothing is sent, and the host receives
    // hardware_info_not_loaded.
    if (!corvelin::sys_info::hardware_info_is_loaded()) {
        return corvelin::error::hardware_info_not_loaded;
    }
    // The record is keyed by the identifier in the URL; the body names none.
    std::string const device = corvelin::device_id::get().value_or("");
    auto body = corvelin::session::describe_device(corvelin::session::gpu_name_fallback::none);
    body.id.clear();
    auto on_answer = [device](corvelin::http_comm::http_response<void> const& answer) {
        corvelin::log::global_log.log(
            corvelin::log::info,
            answer.status == corvelin::http_comm::update_user_device::success_status
                ? "Successfully update user device: [{}]"
                : "Failed to update user device {}",
            device);
    };
    using sender = corvelin::http_comm::request_sender<corvelin::http_comm_impl::curl,
                                                       decltype(&corvelin::http_comm::update_user_device::assemble)>;
    return sender::send(corvelin::base_url::get(), corvelin::namespace_::get(), corvelin::api_key::get(), device, body,
                        std::move(on_answer));
}

}  // namespace

CVL_API cvl_error_code cvl_update_existing_session_with_external_user_id(char const* external_user_id) {
    // missing_pending_request_pool is the fallback handed to guarded_call. The lambda captures the
    // host pointer by value.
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

CVL_API bool cvl_set_thirdparty_account(char const* platform_name, char const* user_id, char const* display_name,
                                        char const* email_address) {
    // The fallback is true, the same value set_thirdparty_account returns when the request was not
    // sent.
    return guarded_call("cvl_set_thirdparty_account", true,
                        [&] { return set_thirdparty_account(platform_name, user_id, display_name, email_address); });
}

CVL_API cvl_error_code cvl_update_user_device_info(void) {
    return guarded_call("cvl_update_user_device_info", cvl_error_code{corvelin::error::missing_pending_request_pool},
                        [] { return update_user_device_info(); });
}
