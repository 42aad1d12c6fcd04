#pragma once

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "foundation/error.h"
#include "foundation/singleton.h"
#include "session/match_session_manager.h"
#include "support/loopback_http_server.h"

namespace corvelin::test {

// What a match callback was called with.
struct match_outcome {
    bool ok = false;
    std::string error;
    std::string match_id;
};

// Base modules started against a loopback backend, with the settings that
// every match request reads; one attempt per request, so a failure status
// finishes at once.
class match_backend_fixture {
public:
    match_backend_fixture() {
        cvl_initiate_base_modules();
        base_url::set(server.base_url());
        namespace_::set("studio");
        api_key::set("key-1");
        session_id::set("s-1");
        enable_sdk::set(false);
    }
    ~match_backend_fixture() { cvl_shutdown_base_modules(); }

    std::shared_ptr<match_session::manager> make_manager(bool is_server) {
        return singleton<match_session::manager>::create(is_server);
    }

    loopback_http_server server;
};

// The names of the four headers the library sets, in the order sent.
inline std::vector<std::string> own_header_names(recorded_request const& request) {
    std::vector<std::string> names;
    for (auto const& [name, value] : request.headers) {
        if (name == "Content-Type" || name == "Authorization" || name == "Accept" || name == "X-Qv-Traceid") {
            names.push_back(name);
        }
    }
    return names;
}

inline std::vector<std::string> const json_request_headers{"Content-Type", "Authorization", "Accept",
                                                           "X-Qv-Traceid"};

// The body with every millisecond UTC time replaced by "<time>".
inline std::string mask_times(std::string const& body) {
    static std::regex const time(R"("\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z")");
    return std::regex_replace(body, time, "\"<time>\"");
}

}  // namespace corvelin::test
