/*
 * Builds and applies a session creation that carries an account from an external platform.
 * is_known_thirdparty_platform checks a platform name against a fixed list.
 * describe_session_with_account fills the request body from the account, the current session id,
 * the build id and the device. apply_thirdparty_account_answer makes the new session current on
 * success and restarts profiling for it.
 */
#include "session/thirdparty_account.h"

#include <algorithm>
#include <array>
#include <utility>

#include "config/settings.h"
#include "diagnostics/system_info.h"
#include "diagnostics/unix_profiler.h"
#include "foundation/log.h"
#include "foundation/singleton.h"
#include "session/session_creation.h"

namespace corvelin::session {

// Matching is exact and case-sensitive: "steam" is accepted, "Steam" is not.
bool is_known_thirdparty_platform(std::string const& platform) {
    static constexpr std::array<char const*, 5> platforms{"steam", "epic", "psn", "xboxlive", "nintendo"};
    return std::any_of(platforms.begin(), platforms.end(), [&](char const* known) { return platform == known; });
}

// The account is taken by value so its roles can be filled in and moved into the body without
// touching the caller's copy.
types::client_desc_v2_with_device_and_thirdparty_request describe_session_with_account(
    types::session_v2_user_thirdparty_request account) {
    types::client_desc_v2_with_device_and_thirdparty_request description;
    // The roles go out as a list, empty when the account names none.
    if (!account.roles) {
        account.roles.emplace();
    }
    description.user_third_party = std::move(account);
    // A non-empty current session id becomes previous_session_id; with none, the field stays
    // unset.
    if (auto previous = session_id::get(); !previous.empty()) {
        description.previous_session_id = std::move(previous);
    }
    description.build_id = build_id::get();
    description.computer_username = sys_info::get_user_name();
    description.user_device = describe_device(gpu_name_fallback::setting);
    return description;
}

void apply_thirdparty_account_answer(std::string const& platform,
                                     http_comm::http_response<types::session_created_info> const& answer) {
    // Any status other than 201, including a transport failure, leaves the session and profile ids
    // untouched.
    if (answer.status != http_comm::create_session_v2_with_device_and_thirdparty::success_status) {
        log::global_log.log(log::warning,
                            "Failed to update current session with thirdparty {} account (http={}, socket={}); "
                            "keeping session {}",
                            platform, answer.status, answer.error, session_id::get());
        return;
    }
    log::global_log.log(log::info, "Updating current session with thirdparty {} account", platform);
    session_id::set(answer.data.session_id);
    profile_id::set(answer.data.user_id);
    // Profiling goes on for the new session; a profiler that the module
    // shutdown has already stopped for good stays stopped.
    if (auto const profiler = singleton<profiler::unix_profiler>::get()) {
        // Suspended first, then started again with the session id just stored.
        profiler->suspend();
        profiler->start(session_id::get(), false);
    }
}

}  // namespace corvelin::session
