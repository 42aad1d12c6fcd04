/*
 * Gets a playtest identifier onto a newly created session and reports the outcome.
 * on_session_created picks the path: it skips the update when the creation request already carried
 * the playtest, sends a PUT when the playtest is known, or otherwise looks it up by build. Each
 * pending request's callback holds a shared pointer from get(), which keeps the updater alive
 * until the answer. Results land in on_playtest_sent_finished, which logs them and empties the
 * finished callbacks before calling them.
 */
#include "session/playtest_to_session_updater.h"

#include <utility>

#include "config/settings.h"
#include "foundation/log.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/request_sender.h"
#include "session/playtest_lookup.h"
#include "session/session_put.h"

namespace corvelin {

void update_session_playtest::assemble(std::string const& base_url, std::string const& namespace_,
                                       std::string const& game_version_id, std::string const& token,
                                       std::string const& session_id, update_session_playtest_payload const& body,
                                       std::function<void(http_comm::http_response<void> const&)> callback) {
    // The shared session PUT helper builds the request from these texts and keeps the callback on
    // this topic.
    http_comm::assemble_session_put(*this, base_url, namespace_, game_version_id, token, session_id, body,
                                    std::move(callback));
}

playtest_to_session_updater::playtest_to_session_updater(std::string const& base_url, std::string const& namespace_,
                                                         std::string const& game_version_id,
                                                         std::string const& token, finished_callback finished_callback,
                                                         available_callback playtest_available_callback)
    : base_url(base_url),
      namespace_(namespace_),
      game_version_id(game_version_id),
      token(token),
      playtest_sent_finished_callbacks{std::move(finished_callback)},
      playtest_available_callback(std::move(playtest_available_callback)) {}

std::shared_ptr<playtest_to_session_updater> playtest_to_session_updater::create(
    std::string const& base_url, std::string const& namespace_, std::string const& game_version_id,
    std::string const& token, finished_callback finished_callback, available_callback playtest_available_callback) {
    // Built with new because the constructor is private, which make_shared cannot reach; shared
    // ownership from the start is what makes get() work.
    return std::shared_ptr<playtest_to_session_updater>(new playtest_to_session_updater(
        base_url, namespace_, game_version_id, token, std::move(finished_callback),
        std::move(playtest_available_callback)));
}

// shared_from_this throws std::bad_weak_ptr when the updater is not owned by a shared pointer, so
// this only works on updaters made by create.
std::shared_ptr<playtest_to_session_updater> playtest_to_session_updater::get() { return shared_from_this(); }

void playtest_to_session_updater::on_session_created(std::string const& session_id) {
    // Both conditions matter: the flag alone, without a known playtest, falls through to the
    // lookup branch.
    if (playtest_already_sent.load() && playtest_id) {
        on_playtest_sent_finished(true, session_id, *playtest_id);
    } else if (playtest_id) {
        update_session_with_playtest(session_id, *playtest_id);
    } else {
        session::get_playtest_info(
            build_id::get(),
            [self = get(), session_id](
                http_comm::http_response<types::get_list_playtest_response> const& response) {
                // Only the first playtest of the list is used; an empty list gives an empty
                // identifier, which is reported as a failure.
                std::string const first_id = response.data.data.empty() ? std::string() : response.data.data.front().id;
                if (!first_id.empty()) {
                    // The update is sent before the host learns the playtest; both use the same
                    // first identifier.
                    self->update_session_with_playtest(session_id, first_id);
                    self->on_playtest_available(first_id);
                } else {
                    self->on_playtest_sent_finished(false, session_id, first_id);
                }
            });
    }
}

void playtest_to_session_updater::on_playtest_available(std::string const& playtest) {
    // Kept even after the host callback has run, so a later on_session_created sends the update
    // directly instead of looking it up.
    playtest_id = playtest;
    if (playtest_available_callback) {
        // Moved out first: the host's callback runs once, and may call back in.
        auto callback = std::move(playtest_available_callback);
        playtest_available_callback = nullptr;
        // A local copy gives the callback a pointer that stays valid for the whole call, even if
        // the callback changes playtest_id.
        std::string const text = playtest;
        callback(text.c_str());
    }
}

void playtest_to_session_updater::update_session_with_playtest(std::string const& session_id,
                                                               std::string const& playtest) {
    using sender = http_comm::request_sender<http_comm_impl::curl, decltype(&update_session_playtest::assemble)>;
    sender::send(base_url, namespace_, game_version_id, token, session_id, update_session_playtest_payload{playtest},
                 [self = get(), session_id, playtest](http_comm::http_response<void> const& response) {
                     // Only status 204 with a transport error of 0 counts as success.
                     bool const ok = response.status == update_session_playtest::success_status && response.error == 0;
                     self->on_playtest_sent_finished(ok, session_id, playtest);
                 });
}

void playtest_to_session_updater::on_playtest_sent_finished(bool ok, std::string const& session_id,
                                                            std::string const& playtest) {
    if (ok) {
        log::global_log.log(log::info, "Session ID {} has been updated with playtest ID {}", session_id, playtest);
    } else {
        log::global_log.log(log::info, "Failed to update session ID {} with playtest ID {}", session_id, playtest);
    }
    // Emptied before the calls: the report happens once, even if a callback
    // ends up here again.
    auto callbacks = std::move(playtest_sent_finished_callbacks);
    playtest_sent_finished_callbacks.clear();
    // Empty function objects are skipped, so an empty finished callback passed to create is simply
    // never called.
    for (auto const& callback : callbacks) {
        if (callback) {
            callback(ok, session_id, playtest);
        }
    }
}

}  // namespace corvelin
