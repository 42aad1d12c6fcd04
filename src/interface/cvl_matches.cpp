/*
 * Handles the host's match calls: creating a match, and beginning or ending a match session. Each
 * call first stores its request in a match-session manager singleton, made on first use. It sends
 * the request at once only when both the session id and the playtest id are known; otherwise the
 * stored data waits. Begin and end share begin_or_end, which takes a member pointer for storing
 * and a callable for sending. An exception in any call answers missing_pending_request_pool.
 */
#include "corvelin/cvl_matches.h"

#include <memory>
#include <optional>
#include <string>

#include "config/settings.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/singleton.h"
#include "session/match_session_manager.h"

namespace {

using corvelin::guarded_call;
using corvelin::match_session::manager;

// Made by the first match call with the server switch of that moment; the
// module shutdown releases it. None once the process has begun its exit.
std::shared_ptr<manager> get_or_make_manager() {
    // An existing manager is reused, so is_server is read only at the first creation.
    if (auto existing = corvelin::singleton<manager>::get()) {
        return existing;
    }
    auto made = corvelin::singleton<manager>::create(corvelin::is_server::get());
    if (made) {
        corvelin::log::global_log.log(corvelin::log::info, "Corvelin Match Session manager created");
    }
    return made;
}

// A match names the session and its playtest, so a request goes out at once
// only when both are known; otherwise the playtest outcome sends it.
bool session_is_ready() {
    // A playtest id that is present but empty still counts as known; cvl_create_match then sends
    // it as absent.
    return !corvelin::session_id::get().empty() && corvelin::playtest_id::get().has_value();
}

// A null host callback becomes an empty session_callback. The error text's pointer is valid only
// during the host call.
manager::session_callback wrap(cvl_match_session_callback callback) {
    if (callback == nullptr) {
        return {};
    }
    return [callback](bool ok, std::string const& error) { callback(ok, error.c_str()); };
}

template <class Store, class Send>
cvl_error_code begin_or_end(char const* match_id, cvl_match_session_callback callback, char const* null_line,
                            Store store, Send send) {
    // Checked before the manager is made, so a null id never creates one.
    if (match_id == nullptr) {
        corvelin::log::global_log.log(corvelin::log::error, null_line);
        return corvelin::error::null_argument;
    }
    auto const matches = get_or_make_manager();
    if (!matches) {
        return corvelin::error::failed_to_create_session_manager;
    }
    ((*matches).*store)(match_id, wrap(callback));
    // Not ready: the data stays stored and the host is told success without any request being
    // sent.
    if (!session_is_ready()) {
        return corvelin::error::success;
    }
    // Sends the stored data rather than the arguments; the result is passed to
    // log_skipped_match_request and then returned unchanged.
    auto const result = send(*matches);
    corvelin::match_session::log_skipped_match_request(result);
    return result;
}

}  // namespace

CVL_API cvl_error_code cvl_create_match(char const* external_match_id, char const* external_match_type,
                                        cvl_create_match_callback callback) {
    return guarded_call("cvl_create_match", cvl_error_code{corvelin::error::missing_pending_request_pool}, [&]() -> cvl_error_code {
        // Both strings are required; either one being null stops the call before a manager is
        // made.
        if (external_match_id == nullptr || external_match_type == nullptr) {
            corvelin::log::global_log.log(corvelin::log::error, "Unable to create match, nullptr argument given!");
            return corvelin::error::null_argument;
        }
        auto const matches = get_or_make_manager();
        if (!matches) {
            return corvelin::error::failed_to_create_session_manager;
        }
        manager::create_callback answer;
        if (callback != nullptr) {
            answer = [callback](bool ok, std::string const& error, std::string const& match_id) {
                callback(ok, error.c_str(), match_id.c_str());
            };
        }
        matches->store_create_match_data(external_match_id, external_match_type, std::move(answer));
        if (!session_is_ready()) {
            return corvelin::error::success;
        }
        std::optional<std::string> playtest = corvelin::playtest_id::get();
        // Safe to dereference because session_is_ready confirmed a value. For example, a playtest
        // id of "" is sent as no playtest.
        if (playtest->empty()) {
            playtest.reset();
        }
        // The request is built from the stored record, the same record a later playtest outcome
        // would use.
        auto const result =
            matches->create_match(corvelin::session_id::get(), playtest, matches->get_stored_create_match_data());
        corvelin::match_session::log_skipped_match_request(result);
        return result;
    });
}

CVL_API cvl_error_code cvl_begin_match_session(char const* match_id, cvl_match_session_callback callback) {
    return guarded_call("cvl_begin_match_session", cvl_error_code{corvelin::error::missing_pending_request_pool}, [&] {
        return begin_or_end(match_id, callback, "Unable to start match session, nullptr argument given!",
                            &manager::store_start_match_session_data, [](manager& matches) {
                                return matches.begin_match_session(matches.get_stored_start_match_session_data());
                            });
    });
}

CVL_API cvl_error_code cvl_end_match_session(char const* match_id, cvl_match_session_callback callback) {
    return guarded_call("cvl_end_match_session", cvl_error_code{corvelin::error::missing_pending_request_pool}, [&] {
        return begin_or_end(match_id, callback, "Unable to end match session, nullptr argument given!",
                            &manager::store_end_match_session_data, [](manager& matches) {
                                return matches.end_match_session(matches.get_stored_end_match_session_data());
                            });
    });
}
