#include "session/playtest_report.h"

#include "config/settings.h"
#include "foundation/feature_toggle.h"

namespace corvelin::session {

namespace {

bool holds_text(std::optional<std::string> const& value) { return value && !value->empty(); }

}  // namespace

bool is_hub_revamp_enabled() {
    return feature_utils::get_is_feature_enabled_from_env("RIVAZUZUVUD_FLAG_CREATE_SESSION_V2") &&
           holds_text(playtest_id::get()) && holds_text(iam_user_id::get()) && holds_text(device_id::get());
}

void after_playtest_report(std::string const& /*session_id*/, std::optional<std::string> const& /*playtest_id*/) {
    // Matches hook in here: the kept create, begin and end match requests are
    // replayed for this session and playtest (with no playtest after a failed
    // report). After a successful report, and only while
    // is_hub_revamp_enabled(), the user is then marked as a participant of
    // the playtest's channel.
}

}  // namespace corvelin::session
