/*
 * Keeps a mutex-guarded list of session identifiers and, on demand, drains it and sends one
 * session-info PUT per identifier through the curl request sender. Each update builds its body
 * from gather_os_info; the playtest variant also sets the playtest identifier and reports each
 * answer to the host's callback. The queue is emptied before any request goes out, so each queued
 * entry is sent once.
 */
#include "session/incomplete_session_info.h"

#include <mutex>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "foundation/log.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/request_sender.h"
#include "session/session_info_updates.h"

namespace corvelin::session {

namespace session_helper {
// This list is visible outside this file; every access in this file holds update_sessions_mutex.
std::vector<std::string> incomplete_info_session_id;
}  // namespace session_helper

namespace {

std::mutex update_sessions_mutex;

// The whole queue, taken in one step: the requests go out after the lock is
// let go (sending logs, and the host's log callback may call back in), and an
// identifier added meanwhile waits for the next round.
std::vector<std::string> take_queue() {
    std::lock_guard<std::mutex> lock(update_sessions_mutex);
    return std::exchange(session_helper::incomplete_info_session_id, {});
}

// Endpoint is named explicitly because the sender type is picked from the signature of its
// assemble; the arguments go to it in this order, ending with the body and the answer handler.
template <class Endpoint, class Body, class Handler>
void send_update(std::string const& session_id, Body const& body, Handler handler) {
    using sender = http_comm::request_sender<http_comm_impl::curl, decltype(&Endpoint::assemble)>;
    sender::send(base_url::get(), namespace_::get(), game_version_id::get(), api_key::get(), session_id, body,
                 std::move(handler));
}

}  // namespace

void add_incomplete_session_info(std::string const& session_id) {
    std::lock_guard<std::mutex> lock(update_sessions_mutex);
    session_helper::incomplete_info_session_id.push_back(session_id);
}

void update_incomplete_session_info() {
    // The lambda copies session_id because the taken vector dies when the loop ends, while the
    // handler may run later.
    for (auto const& session_id : take_queue()) {
        auto const payload = gather_os_info(types::session_info_update_desc{});
        log::global_log.log(log::info, "Updating session {} info", session_id);
        send_update<http_comm::update_session>(
            session_id, payload, [session_id](http_comm::http_response<void> const& response) {
                if (response.status == http_comm::update_session::success_status) {
                    log::global_log.log(log::info, "Session {} info updated", session_id);
                } else {
                    log::global_log.log(log::info, "Failed updating session {} info", session_id);
                }
            });
    }
}

void update_incomplete_session_info_with_playtest(std::string const& playtest_id,
                                                  std::function<void(bool, std::string const&)> callback) {
    // An empty queue sends nothing, so `callback` is never called; otherwise each session's
    // handler calls it.
    for (auto const& session_id : take_queue()) {
        auto payload = gather_os_info(types::session_info_update_desc_playtest{});
        payload.playtest_id = playtest_id;
        log::global_log.log(log::info, "Updating session {} info with playtest {}", session_id, playtest_id);
        send_update<http_comm::update_session_with_playtest>(
            session_id, payload,
            [session_id, playtest_id, callback](http_comm::http_response<void> const& response) {
                bool const ok = response.status == http_comm::update_session_with_playtest::success_status;
                if (ok) {
                    log::global_log.log(log::info, "Session {} info updated with playtest {}", session_id,
                                        playtest_id);
                } else {
                    log::global_log.log(log::info, "Failed updating session {} info with playtest {}", session_id,
                                        playtest_id);
                }
                // The callback may be empty; the outcome is still logged.
                if (callback) {
                    callback(ok, session_id);
                }
            });
    }
}

}  // namespace corvelin::session
