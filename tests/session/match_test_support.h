#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "corvelin/corvelin_core.h"
#include "foundation/error.h"
#include "foundation/singleton.h"
#include "session/match_session_manager.h"
#include "support/request_checks.h"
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

}  // namespace corvelin::test
