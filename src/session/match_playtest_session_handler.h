#pragma once

#include <optional>
#include <string>

namespace corvelin {

// Sends the match requests that the manager keeps once a new session's
// playtest outcome is known: the create with that session and playtest (no
// playtest after a failed attachment), then the kept begin and end. They go
// out together, without waiting on each other's answers.
class match_playtest_session_handler {
public:
    void on_playtest_session_updated(std::string const& session_id,
                                     std::optional<std::string> const& playtest_id) const;
};

}  // namespace corvelin
