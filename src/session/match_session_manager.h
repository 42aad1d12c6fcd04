#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/error.h"

namespace corvelin::match_session {

// Records a dedicated server's matches with the backend: creates a match,
// begins and ends this game's session in one. It keeps the last request of
// each kind, since a match names the telemetry session and its playtest and
// is only worth sending once both are known; every send leaves the kept
// request in place, to be sent again for the next session.
//
// An engine may call the interface's match functions from any of its
// threads, so every operation is safe from any thread: the kept requests and
// the bookkeeping are guarded by one lock, which is never held while sending
// or while a host callback runs. An answer in flight holds the manager that
// sent it, also after the holder has let it go.
class manager : public std::enable_shared_from_this<manager> {
public:
    using create_callback = std::function<void(bool ok, std::string const& error, std::string const& match_id)>;
    using session_callback = std::function<void(bool ok, std::string const& error)>;

    struct create_match_data {
        std::string external_match_id;
        std::string external_match_type;
        create_callback callback;
    };

    struct start_match_session_data {
        std::string match_id;
        session_callback callback;
    };

    struct end_match_session_data {
        std::string match_id;
        session_callback callback;
    };

    // A manager that is not a server never creates a match; it still begins
    // and ends sessions, telling the backend that it is not a server.
    explicit manager(bool is_server) : is_server(is_server) {}

    // 61 on a manager that is not a server, 58 without a record, else the
    // sender's number. A playtest identifier without a value goes out as null.
    error::code create_match(std::string const& session_id, std::optional<std::string> const& playtest_id,
                             std::optional<create_match_data> const& record);
    // 59 / 60 without a record, else the sender's number. The session is the
    // one the settings name at this moment.
    error::code begin_match_session(std::optional<start_match_session_data> const& record);
    error::code end_match_session(std::optional<end_match_session_data> const& record);

    // Each replaces the kept request of its kind; the replaced callback is
    // never called. A manager that is not a server keeps no create request.
    void store_create_match_data(std::string const& external_match_id, std::string const& external_match_type,
                                 create_callback callback);
    void store_start_match_session_data(std::string const& match_id, session_callback callback);
    void store_end_match_session_data(std::string const& match_id, session_callback callback);

    // Copies of the kept requests: another thread may replace them meanwhile.
    std::optional<create_match_data> get_stored_create_match_data() const;
    std::optional<start_match_session_data> get_stored_start_match_session_data() const;
    std::optional<end_match_session_data> get_stored_end_match_session_data() const;

    // The match named by the latest create or begin answer, failed ones too.
    std::string get_match_id() const;

    // True from a begin that the backend accepted until an end that it
    // accepted.
    bool is_match_session_in_progress() const;

    // Forgets the kept requests, their callbacks uncalled, the match and
    // whether a match session is in progress.
    void reset();

private:
    mutable std::mutex mutex;  // guards every member below but is_server
    std::optional<create_match_data> stored_create_match_data;
    std::optional<start_match_session_data> stored_start_match_session_data;
    std::optional<end_match_session_data> stored_end_match_session_data;
    std::string match_id;
    bool const is_server;
    bool match_session_in_progress = false;
};

// The info line for a request that the manager skipped (61, 58, 59 or 60);
// nothing for any other number.
void log_skipped_match_request(error::code result);

}  // namespace corvelin::match_session
