/*
 * Sets the log severity and installs or clears the host's log callback.
 */
#include "corvelin/cvl_log.h"

#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/log.h"

// Not guarded, and it always answers success whatever level is given.
CVL_API cvl_error_code cvl_set_log_severity(cvl_log_severity level) {
    corvelin::log::set_severity(level);
    return corvelin::error::success;
}

CVL_API cvl_error_code cvl_set_log_callback(cvl_log_callback callback) {
    return corvelin::guarded_call("cvl_set_log_callback", corvelin::error::success, [&] {
        // A null callback installs an empty host_callback, which clears the current one.
        corvelin::log::set_callback(callback != nullptr ? corvelin::log::host_callback(callback)
                                                        : corvelin::log::host_callback());
        return corvelin::error::success;
    });
}
