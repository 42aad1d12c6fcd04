/*
 * Starts a new backend session for the host and wires up what follows its creation.
 * start_new_session builds a playtest updater for this start and a vector of session callbacks:
 * the host's callback or an empty slot, then an internal one that passes the new identifier to the
 * playtest and system-information updaters. It then gathers a session description and sends it
 * over curl. If the description already carries full system information or a playtest identifier,
 * the matching updater is marked before the request goes out. Playtest outcomes come back through
 * on_playtest_reported, which records the playtest identifier in settings.
 */
#include "corvelin/cvl_session.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/thread_text_copies.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/request_sender.h"
#include "session/playtest_report.h"
#include "session/playtest_to_session_updater.h"
#include "session/session_creation.h"
#include "session/session_start_callback.h"
#include "session/system_info_session_updater.h"

namespace {

using corvelin::guarded_call;
using corvelin::playtest_to_session_updater;
using corvelin::session::pc_session_impl::session_callback;

// The outcome of attaching the playtest to the new session.
void on_playtest_reported(bool ok, std::string const& session_id, std::string const& playtest_id) {
    // On failure the stored playtest identifier is cleared, so an older value is not left behind,
    // and after_playtest_report receives nullopt instead of an identifier.
    if (ok) {
        corvelin::playtest_id::set(playtest_id);
        corvelin::session::after_playtest_report(session_id, playtest_id);
    } else {
        corvelin::playtest_id::set(std::string());
        corvelin::session::after_playtest_report(session_id, std::nullopt);
    }
}

// Hands the new session to the playtest updater of this start and then to
// the system-information updater of the process.
session_callback session_created_callback(std::shared_ptr<playtest_to_session_updater> playtest_updater) {
    // The shared updater is captured by value, which keeps it alive for as long as this callback
    // is held, even after start_new_session has returned.
    return [playtest_updater](cvl_callback_http_response const&, char const* session_id, char const*) {
        // A null or empty identifier stops here, so neither updater hears of the session.
        if (session_id == nullptr || *session_id == '\0') {
            corvelin::log::global_log.log(corvelin::log::warning, "Server Session ID response is empty!");
            return;
        }
        playtest_updater->on_session_created(std::string(session_id));
        corvelin::get_system_info_session_updater().on_session_created(std::string(session_id));
    };
}

cvl_error_code start_new_session(cvl_session_callback host_session_callback,
                                 cvl_playtest_callback host_playtest_callback) {
    // This stays an empty function when the host gave no playtest callback, and the updater
    // receives it empty.
    playtest_to_session_updater::available_callback playtest_available;
    if (host_playtest_callback != nullptr) {
        playtest_available = [host_playtest_callback](char const* playtest_id) { host_playtest_callback(playtest_id); };
    }
    auto const playtest_updater = playtest_to_session_updater::create(
        corvelin::base_url::get(), corvelin::namespace_::get(), corvelin::game_version_id::get(),
        corvelin::api_key::get(), on_playtest_reported, std::move(playtest_available));

    std::vector<session_callback> callbacks;
    if (host_session_callback != nullptr) {
        callbacks.emplace_back([host_session_callback](cvl_callback_http_response const& response,
                                                       char const* session_id, char const* profile_id) {
            host_session_callback(&response, session_id, profile_id);
        });
    } else {
        // The empty callback keeps the host's slot first whether or not a host callback was given,
        // so the internal callback is always second in the vector.
        callbacks.emplace_back();
    }
    callbacks.push_back(session_created_callback(playtest_updater));
    auto answer_callback = corvelin::session::pc_session_impl::get_store_session_and_web_configuration_callback(callbacks);

    auto const description = corvelin::session::gather_session_info_v2_with_device_and_thirdparty<
        corvelin::types::client_desc_v2_with_device_and_thirdparty_request>();
    auto& system_info_updater = corvelin::get_system_info_session_updater();
    // System information counts as sent only when operating system, version and architecture are
    // all present. A single empty field leaves the system-information updater unmarked.
    if (!description.operating_system.empty() && !description.operating_version.empty() &&
        !description.system_architecture.empty()) {
        system_info_updater.mark_info_sent();
    }
    if (description.playtest_id && !description.playtest_id->empty()) {
        // The already-sent flag is raised before the identifier is handed over, because the
        // description going out below carries this playtest identifier.
        playtest_updater->playtest_already_sent.exchange(true);
        playtest_updater->on_playtest_available(*description.playtest_id);
    }

    using endpoint = corvelin::http_comm::create_session_v2_with_device_and_thirdparty;
    using sender = corvelin::http_comm::request_sender<corvelin::http_comm_impl::curl, decltype(&endpoint::assemble)>;
    // Base URL, namespace, game version and API key are read at this moment. The result of the
    // send is what the host receives.
    return sender::send(corvelin::base_url::get(), corvelin::namespace_::get(), corvelin::game_version_id::get(),
                        corvelin::api_key::get(), description, std::move(answer_callback));
}

}  // namespace

CVL_API cvl_error_code cvl_start_new_session(cvl_session_callback session_callback,
                                             cvl_playtest_callback playtest_callback) {
    // The [&] capture refers to the two host function pointers. The lambda's result is returned
    // from this call, and start_new_session copies both pointers into its own callbacks.
    return guarded_call("cvl_start_new_session", cvl_error_code{corvelin::error::missing_pending_request_pool},
                        [&] { return start_new_session(session_callback, playtest_callback); });
}

CVL_API cvl_error_code cvl_start_new_session_on_editor(cvl_session_callback session_callback,
                                                       cvl_playtest_callback playtest_callback) {
    // The editor entry point sends exactly the same request as the game one.
    return cvl_start_new_session(session_callback, playtest_callback);
}

CVL_API char const* cvl_get_session_id(void) {
    // cvl_tick writes the identifier on the game thread while any thread may ask.
    return guarded_call("cvl_get_session_id", "", [] {
        // The returned pointer comes from thread_text_copies, not from the std::string that
        // session_id::get returns, which dies when the lambda ends.
        return corvelin::thread_text_copies::hold("cvl_get_session_id", corvelin::session_id::get());
    });
}
