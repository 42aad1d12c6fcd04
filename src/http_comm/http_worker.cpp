/*
 * Starts and stops the libcurl back end, the pending-request pool and the retry scheduler
 * together, and passes proxy settings straight to the back end.
 */
#include "http_comm/http_worker.h"

#include "foundation/singleton.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/http_retry_scheduler.h"
#include "http_comm/pending_request_pool.h"

namespace corvelin::http_comm {

error::code startup_worker() {
    error::code const backend_result = http_comm_impl::curl::start_module();
    // The pool and scheduler are created whatever the back end returned.
    singleton<pending_request_pool>::create();
    singleton<http_retry_scheduler>::create();
    return backend_result;
}

error::code shutdown_worker() {
    singleton<pending_request_pool>::destroy();
    singleton<http_retry_scheduler>::destroy();
    return http_comm_impl::curl::shutdown_module();
}

error::code set_proxy_address(std::string const& proxy) {
    return http_comm_impl::curl::set_proxy_address(proxy);
}

}  // namespace corvelin::http_comm
