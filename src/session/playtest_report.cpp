/*
 * Decides whether the playtest-participant flow applies and, once a session start has reported its
 * playtest, passes the result to the match handler and, when the flow is enabled, to the
 * participant creator.
 */
#include "session/playtest_report.h"

#include "config/settings.h"
#include "foundation/feature_toggle.h"
#include "session/match_playtest_session_handler.h"
#include "session/playtest_participant_creator.h"

namespace corvelin::session {

namespace {

// An absent value and an empty text both count as missing.
bool holds_text(std::optional<std::string> const& value) { return value && !value->empty(); }

}  // namespace

bool is_hub_revamp_enabled() {
    return feature_utils::get_is_feature_enabled_from_env("RIVAZUZUVUD_FLAG_CREATE_SESSION_V2") &&
           holds_text(playtest_id::get()) && holds_text(iam_user_id::get()) && holds_text(device_id::get());
}

void after_playtest_report(std::string const& session_id, std::optional<std::string> const& playtest_id) {
    // The kept match requests name this session and its playtest (none after
    // a failed report).
    match_playtest_session_handler{}.on_playtest_session_updated(session_id, playtest_id);
    // Without a playtest identifier no participant is created, whatever the flag says.
    if (playtest_id && is_hub_revamp_enabled()) {
        // The user identifier falls back to an empty text, though the enabled check has already
        // required one.
        playtest_participant_creator const creator(base_url::get(), namespace_::get(), api_key::get(),
                                                   iam_user_id::get().value_or(""));
        creator.on_playtest_session_updated(session_id, *playtest_id);
    }
}

}  // namespace corvelin::session
