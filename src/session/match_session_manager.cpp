/*
 * Sends the match requests for the host and keeps what they need: the stored create, begin and end
 * records with their host callbacks, the match identifier and whether a match session is under
 * way, all behind one mutex. Each request method checks its record, builds a body stamped with the
 * current UTC time, and hands it to the curl request sender. The handler it passes updates the
 * manager's state and then tells the host callback the outcome and an error text. The returned
 * code is either a skip reason, which log_skipped_match_request turns into a log line, or the
 * sender's own result.
 */
#include "session/match_session_manager.h"

#include <cstddef>
#include <utility>

#include "config/settings.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "foundation/time_manip.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/request_sender.h"
#include "session/match_endpoints.h"

namespace corvelin::match_session {

namespace {

// An error page can be large and is handed to the host as a C text.
constexpr std::size_t error_body_limit = 4096;

// Empty on the endpoint's success status; otherwise a line naming the
// status, then the start of the raw answer body.
std::string error_text(unsigned int status, unsigned int success_status, std::string const& body) {
    // Example: a 404 with body "gone" gives "Resource Not Found\n" followed by the body's start; a
    // 503 falls through to "Unknown Error\n".
    if (status == success_status) {
        return {};
    }
    char const* prefix = "Unknown Error\n";
    if (status == 500) {
        prefix = "Internal Server Error\n";
    } else if (status == 404) {
        prefix = "Resource Not Found\n";
    } else if (status == 400) {
        prefix = "Bad Request\n";
    }
    return prefix + c_text_prefix(body, error_body_limit);
}

// Prepends the settings that every match assemble takes first: the base URL, the namespace and the
// API key in the token slot. The caller passes the body and the handler.
template <class Endpoint, class... Args>
error::code send(Args&&... args) {
    using sender = http_comm::request_sender<http_comm_impl::curl, decltype(&Endpoint::assemble)>;
    return sender::send(base_url::get(), namespace_::get(), api_key::get(), std::forward<Args>(args)...);
}

}  // namespace

error::code manager::create_match(std::string const& session_id, std::optional<std::string> const& playtest_id,
                                  std::optional<create_match_data> const& record) {
    // Only a server creates matches; a client gets not_a_server before any record is read.
    if (!is_server) {
        return error::not_a_server;
    }
    if (!record) {
        return error::missing_create_match_data;
    }
    types::create_match body;
    body.external_match_id = record->external_match_id;
    body.external_match_type = record->external_match_type;
    body.playtest_id = playtest_id;
    body.session_id = session_id;
    body.time_start = get_time_ms_now_iso8601_utc();
    body.is_server = is_server;
    using endpoint = http_comm::create_match;
    // Holding a locked shared pointer keeps the manager alive until the answer arrives; if the
    // manager is not owned by a shared_ptr, self is null and only the host callback runs.
    auto on_answer = [self = weak_from_this().lock(), callback = record->callback](
                         http_comm::http_response<types::create_match_response> const& response) {
        if (self) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->match_id = response.data.id;
        }
        bool const ok = response.status == endpoint::success_status;
        if (callback) {
            // The third argument hands the host the created match's id as read from the answer.
            callback(ok, error_text(response.status, endpoint::success_status, response.body), response.data.id);
        }
    };
    return send<endpoint>(body, std::move(on_answer));
}

error::code manager::begin_match_session(std::optional<start_match_session_data> const& record) {
    if (!record) {
        return error::missing_begin_match_session_data;
    }
    types::begin_match_session body;
    body.match_id = record->match_id;
    // The session comes from the settings, not from the record, so the session begun is the
    // current one.
    body.session_id = session_id::get();
    body.time_start = get_time_ms_now_iso8601_utc();
    body.is_server = is_server;
    using endpoint = http_comm::begin_match_session;
    auto on_answer = [self = weak_from_this().lock(), callback = record->callback](
                         http_comm::http_response<types::begin_match_session_response> const& response) {
        bool const ok = response.status == endpoint::success_status;
        if (self) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->match_id = response.data.match_id;
            // Once set, this flag is not cleared by a later failed begin; only a successful end or
            // reset clears it.
            self->match_session_in_progress = self->match_session_in_progress || ok;
        }
        if (callback) {
            callback(ok, error_text(response.status, endpoint::success_status, response.body));
        }
    };
    return send<endpoint>(body, std::move(on_answer));
}

error::code manager::end_match_session(std::optional<end_match_session_data> const& record) {
    if (!record) {
        return error::missing_end_match_session_data;
    }
    types::end_match_session body;
    body.time_end = get_time_ms_now_iso8601_utc();
    body.session_id = session_id::get();
    body.match_id = record->match_id;
    body.is_server = is_server;
    using endpoint = http_comm::end_match_session;
    // The end does not keep the manager alive; a manager still held learns
    // that its match session is over.
    auto on_answer = [manager = weak_from_this(), callback = record->callback](
                         http_comm::http_response<void> const& response) {
        bool const ok = response.status == endpoint::success_status;
        // A failed end leaves the match session marked as under way.
        if (auto const self = manager.lock(); self && ok) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->match_session_in_progress = false;
        }
        if (callback) {
            callback(ok, error_text(response.status, endpoint::success_status, response.body));
        }
    };
    // The returned code is the sender's result; the backend's answer reaches only on_answer.
    return send<endpoint>(body, std::move(on_answer));
}

void manager::store_create_match_data(std::string const& external_match_id, std::string const& external_match_type,
                                      create_callback callback) {
    // On a client the call is dropped without a trace.
    if (!is_server) {
        return;
    }
    // The record is built before the lock so that only the move happens under it; a new store
    // replaces any kept record.
    create_match_data record{external_match_id, external_match_type, std::move(callback)};
    std::lock_guard<std::mutex> lock(mutex);
    stored_create_match_data = std::move(record);
}

void manager::store_start_match_session_data(std::string const& match_id, session_callback callback) {
    start_match_session_data record{match_id, std::move(callback)};
    std::lock_guard<std::mutex> lock(mutex);
    stored_start_match_session_data = std::move(record);
}

void manager::store_end_match_session_data(std::string const& match_id, session_callback callback) {
    end_match_session_data record{match_id, std::move(callback)};
    std::lock_guard<std::mutex> lock(mutex);
    stored_end_match_session_data = std::move(record);
}

std::optional<manager::create_match_data> manager::get_stored_create_match_data() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, callback included, so the caller can send it without holding the lock.
    return stored_create_match_data;
}

std::optional<manager::start_match_session_data> manager::get_stored_start_match_session_data() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stored_start_match_session_data;
}

std::optional<manager::end_match_session_data> manager::get_stored_end_match_session_data() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stored_end_match_session_data;
}

std::string manager::get_match_id() const {
    std::lock_guard<std::mutex> lock(mutex);
    return match_id;
}

bool manager::is_match_session_in_progress() const {
    std::lock_guard<std::mutex> lock(mutex);
    return match_session_in_progress;
}

void manager::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    // Records and state are cleared together under one lock, so a reader never sees a half-reset
    // manager.
    stored_create_match_data.reset();
    stored_start_match_session_data.reset();
    stored_end_match_session_data.reset();
    match_id.clear();
    match_session_in_progress = false;
}

void log_skipped_match_request(error::code result) {
    char const* line = nullptr;
    switch (result) {
        case error::not_a_server:
            line = "Skipping corvelin match session creation, not a server entity";
            break;
        case error::missing_create_match_data:
            line = "Skipping corvelin match session creation, required data is missing.";
            break;
        case error::missing_begin_match_session_data:
            line = "Skipping corvelin start match session, required data is missing.";
            break;
        case error::missing_end_match_session_data:
            line = "Skipping corvelin end match session, required data is missing.";
            break;
        // Every other code, success included, logs nothing.
        default:
            return;
    }
    log::global_log.log(log::info, line);
}

}  // namespace corvelin::match_session
