/*
 * Exposes two C entry points that pass interface::guarded_call their own name, a code to fall back
 * on and a lambda that converts the http_comm result into cvl_error_code.
 */
#include "corvelin/cvl_http.h"

#include "http_comm/callback_dispatch.h"
#include "interface/c_boundary.h"

cvl_error_code cvl_tick(void) {
    return corvelin::interface::guarded_call("cvl_tick", cvl_error_code{corvelin::error::no_callback_to_call},
                                             [] { return cvl_error_code{corvelin::http_comm::execute_callback()}; });
}

cvl_error_code cvl_clear_pending_tasks(void) {
    return corvelin::interface::guarded_call("cvl_clear_pending_tasks", cvl_error_code{corvelin::error::success}, [] {
        return cvl_error_code{corvelin::http_comm::clear_all_pending_tasks()};
    });
}
