#include "corvelin/cvl_lifecycle.h"

#include "diagnostics/log_streamer.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/singleton.h"
#include "http_comm/http_worker.h"

using corvelin::guarded_call;

CVL_API cvl_error_code cvl_initiate_base_modules(void) {
    return guarded_call("cvl_initiate_base_modules", cvl_error_code{corvelin::error::failed_to_create_log_streamer},
                        []() -> cvl_error_code {
                            if (auto const worker = corvelin::http_comm::startup_worker();
                                worker != corvelin::error::success) {
                                return worker;
                            }
                            auto const streamer = corvelin::singleton<corvelin::log_streamer::service>::create();
                            if (!streamer) {
                                return corvelin::error::failed_to_create_log_streamer;
                            }
                            // A streamer that already runs answers 64: nothing to do then.
                            streamer->start();
                            return corvelin::error::success;
                        });
}

CVL_API cvl_error_code cvl_shutdown_base_modules(void) {
    return guarded_call("cvl_shutdown_base_modules", cvl_error_code{corvelin::error::success}, []() -> cvl_error_code {
        // First, so that the final upload still has a transport. A host log
        // callback on the upload thread may hold the streamer right now, so
        // the holder's reference need not be the last: the wait for the
        // final upload happens here in any case.
        using streamer_holder = corvelin::singleton<corvelin::log_streamer::service>;
        if (auto const streamer = streamer_holder::get()) {
            streamer_holder::destroy();
            streamer->stop_and_wait();
        }
        return corvelin::http_comm::shutdown_worker();
    });
}

CVL_API void cvl_engine_tick(void) {}
