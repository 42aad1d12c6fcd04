/*
 * Sends the host's hardware description to the backend once, as a PUT onto each session known at
 * that moment. This happens when the later of two events occurs: a session's creation or the end
 * of device gathering. Both handlers record their piece under the mutex and call take_due_updates.
 * That call hands back work and sets state to 1 only when at least one session id and a
 * description are both present. The requests then go out after the lock is released. Once state is
 * 1, every handler returns early, so sessions created later get no update.
 */
#include "session/system_info_session_updater.h"

#include <utility>

#include "config/settings.h"
#include "foundation/log.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/request_sender.h"
#include "session/session_info_updates.h"
#include "session/session_put.h"

namespace corvelin {

// Uses the shared session PUT, so the body fields go out in hardware_info_payload's adapted order.
void update_session_hardware_info::assemble(std::string const& base_url, std::string const& namespace_,
                                            std::string const& game_version_id, std::string const& token,
                                            std::string const& session_id, hardware_info_payload const& body,
                                            std::function<void(http_comm::http_response<void> const&)> callback) {
    http_comm::assemble_session_put(*this, base_url, namespace_, game_version_id, token, session_id, body,
                                    std::move(callback));
}

// The set drops a repeated id, so one session gets at most one update; once sent, the early return
// leaves new sessions without one.
void system_info_session_updater::on_session_created(std::string const& session_id) {
    due_updates due;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state.load() == 1) {
            return;
        }
        session_ids.insert(session_id);
        due = take_due_updates();
    }
    // With nothing due the id list is empty, so the loop in update_session never dereferences the
    // null description.
    update_session(due);
}

// The state is checked before gathering so no work is done once sent. It is checked again after
// gathering because mark_info_sent may have run on another thread meanwhile.
void system_info_session_updater::on_hardware_info_loaded() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state.load() == 1) {
            return;
        }
    }
    // Gathered outside the lock because it queries the system and logs; the computer and user
    // names are filled only while the SDK is enabled.
    auto description = std::make_shared<hardware_info_payload const>(session::gather_os_info(hardware_info_payload{}));
    due_updates due;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state.load() == 1) {
            return;
        }
        // A later call replaces an earlier description that no session has yet taken.
        hardware_info = std::move(description);
        due = take_due_updates();
    }
    update_session(due);
}

// Reads the atomic without taking the mutex.
bool system_info_session_updater::is_info_sent() const { return state.load() == 1; }

// Holds the mutex so it cannot fall between a handler's check and its take_due_updates. Waiting
// ids and any description stay stored but are never sent.
void system_info_session_updater::mark_info_sent() {
    std::lock_guard<std::mutex> lock(mutex);
    state.store(1);
}

// Example: a session id arrives first while hardware_info is null, so nothing is due and the id
// waits. When the description lands, the id and the description are taken, the set is cleared and
// state becomes 1.
system_info_session_updater::due_updates system_info_session_updater::take_due_updates() {
    if (state.load() == 1 || session_ids.empty() || !hardware_info) {
        return {};
    }
    // Copies every waiting id into a vector; an unordered_set has no defined order, so the PUTs go
    // out in no particular order.
    due_updates due{{session_ids.begin(), session_ids.end()}, std::move(hardware_info)};
    session_ids.clear();
    hardware_info.reset();
    state.store(1);
    return due;
}

// Sends one PUT per session id, all sharing one description; each outcome is only logged, with no
// retry.
void system_info_session_updater::update_session(due_updates const& due) const {
    using sender = http_comm::request_sender<http_comm_impl::curl, decltype(&update_session_hardware_info::assemble)>;
    std::string const base = base_url::get();
    std::string const game_namespace = namespace_::get();
    std::string const game_version = game_version_id::get();
    std::string const token = api_key::get();
    for (auto const& session_id : due.session_ids) {
        sender::send(base, game_namespace, game_version, token, session_id, *due.hardware_info,
                     [](http_comm::http_response<void> const& response) {
                         log::global_log.log(log::info, "Updating hardware info in session is {}",
                                             response.status == update_session_hardware_info::success_status
                                                 ? "successful"
                                                 : "unsuccessful");
                     });
    }
}

// The static is initialised once even if several threads call this at the same time, as the
// language guarantees for function-local statics.
system_info_session_updater& get_system_info_session_updater() {
    // Never destroyed: a gatherer thread may still be handing it the
    // hardware description while the process exits.
    static auto* const updater = new system_info_session_updater();
    return *updater;
}

}  // namespace corvelin
