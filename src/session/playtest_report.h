#pragma once

#include <optional>
#include <string>

namespace corvelin::session {

// The playtest-participant flow: the environment flag
// "RIVAZUZUVUD_FLAG_CREATE_SESSION_V2" is on and the playtest, IAM user and
// device identifiers each hold a non-empty text. The flag is read first.
bool is_hub_revamp_enabled();

// Runs on the host's thread once a session start has reported its playtest:
// `playtest_id` is the attached identifier, or none after a failed report.
void after_playtest_report(std::string const& session_id, std::optional<std::string> const& playtest_id);

}  // namespace corvelin::session
