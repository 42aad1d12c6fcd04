#include "http_comm/curl_http_worker.h"

#include <curl/curl.h>

#include "foundation/log.h"
#include "foundation/module_unload.h"
#include "foundation/openssl_lifetime.h"
#include "http_comm/callback_queue.h"
#include "http_comm/curl_global_hold.h"
#include "http_comm/curl_task_pool.h"
#include "http_comm/curl_task_solver.h"

namespace corvelin::http_comm_impl {

namespace {

// Stopped here rather than when its last user lets go: a thread that is
// sending may hold the driver a moment longer, and the driver must not go on
// carrying transfers, or reporting their answers, past shutdown.
void stop_transfers() {
    if (auto const driver = singleton<curl_task_solver>::get()) {
        driver->shut_down();
    }
}

}  // namespace

error::code curl::start_module() {
    log::global_log.log(log::verbose, "spawning http worker");
    keep_openssl_until_process_end();
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        log::global_log.log(log::error, "Failed to initialize xcurl backend");
        return error::curl_global_init_failed;
    }
    curl_global_hold::adopt_initialisation();
    singleton<callback_queue>::create();
    singleton<curl_task_pool>::create();
    singleton<curl_task_submitter>::create();
    singleton<curl_task_solver>::create();
    // Newer than the holders, so the teardown at exit runs it first: their
    // release alone would leave the driver carrying transfers while a host
    // thread in the middle of a request still holds it.
    (void)module_unload::release_at_unload(&stop_transfers);
    log::global_log.log(log::verbose, "http worker spawned and run");
    return error::success;
}

error::code curl::shutdown_module() {
    log::global_log.log(log::verbose, "shutting down http worker");
    stop_transfers();
    singleton<curl_task_solver>::destroy();
    singleton<curl_task_submitter>::destroy();
    singleton<curl_task_pool>::destroy();
    singleton<callback_queue>::destroy();
    // The cleanup itself waits for a library thread still inside libcurl.
    curl_global_hold::release_current();
    log::global_log.log(log::verbose, "http worker shutdown success");
    return error::success;
}

error::code curl::set_proxy_address(std::string const& proxy) {
    auto const submitter = singleton<curl_task_submitter>::get();
    if (!submitter) {
        return error::failed_to_set_http_proxy;
    }
    submitter->set_proxy_address(proxy);
    return error::success;
}

}  // namespace corvelin::http_comm_impl
