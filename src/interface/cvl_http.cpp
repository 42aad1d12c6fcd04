/*
 * Two guarded host calls: one runs a queued HTTP callback, and one clears every pending task.
 */
#include "corvelin/cvl_http.h"

#include "foundation/c_boundary.h"
#include "http_comm/callback_dispatch.h"

cvl_error_code cvl_tick(void) {
    // If execution throws, the host sees no_callback_to_call.
    return corvelin::guarded_call("cvl_tick", cvl_error_code{corvelin::error::no_callback_to_call},
                                             [] { return cvl_error_code{corvelin::http_comm::execute_callback()}; });
}

cvl_error_code cvl_clear_pending_tasks(void) {
    return corvelin::guarded_call("cvl_clear_pending_tasks", cvl_error_code{corvelin::error::success}, [] {
        return cvl_error_code{corvelin::http_comm::clear_all_pending_tasks()};
    });
}
