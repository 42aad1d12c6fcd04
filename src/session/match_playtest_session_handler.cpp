/*
 * Replays the manager's kept match requests once a session's playtest result is known, logging
 * only the requests that are skipped.
 */
#include "session/match_playtest_session_handler.h"

#include "foundation/singleton.h"
#include "session/match_session_manager.h"

namespace corvelin {

void match_playtest_session_handler::on_playtest_session_updated(std::string const& session_id,
                                                                 std::optional<std::string> const& playtest_id) const {
    auto const manager = singleton<match_session::manager>::get();
    if (!manager) {
        return;  // no match call was ever made, so nothing is kept
    }
    // The create is tried even with no kept data or on a client; the manager then returns a skip
    // code, which gets logged. Other results, whether sent or not, go unlogged.
    match_session::log_skipped_match_request(
        manager->create_match(session_id, playtest_id, manager->get_stored_create_match_data()));
    if (auto const begin = manager->get_stored_start_match_session_data()) {
        match_session::log_skipped_match_request(manager->begin_match_session(begin));
    }
    if (auto const end = manager->get_stored_end_match_session_data()) {
        match_session::log_skipped_match_request(manager->end_match_session(end));
    }
}

}  // namespace corvelin
