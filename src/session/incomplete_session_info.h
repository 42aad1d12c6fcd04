#pragma once

#include <functional>
#include <string>

// A queue of sessions whose operating-system facts are still to be sent.
// Nothing in the library fills it today; it is kept for hosts of the
// library's internals that create sessions before the facts are known.
namespace corvelin::session {

void add_incomplete_session_info(std::string const& session_id);

// Sends the facts to every queued session and empties the queue; returns
// once the requests are handed to the pipeline.
void update_incomplete_session_info();

// The same with the playtest identifier in each body; `callback` learns, per
// session, whether the backend accepted it: (accepted, session identifier).
void update_incomplete_session_info_with_playtest(std::string const& playtest_id,
                                                  std::function<void(bool, std::string const&)> callback);

}  // namespace corvelin::session
