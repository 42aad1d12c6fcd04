/*
 * Forwards host log lines to the log streamer singleton and suspends its streaming. Both calls
 * answer missing_log_streamer when no streamer exists, and the same code is returned if the body
 * throws.
 */
#include "corvelin/cvl_log_streaming.h"

#include "diagnostics/log_streamer.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/singleton.h"

using corvelin::guarded_call;
using streamer_holder = corvelin::singleton<corvelin::log_streamer::service>;

// The line goes to collect_log_data as given, without a null check here.
CVL_API cvl_error_code cvl_collect_log_streaming_data(char const* line) {
    return guarded_call("cvl_collect_log_streaming_data", cvl_error_code{corvelin::error::missing_log_streamer},
                        [line]() -> cvl_error_code {
                            auto const streamer = streamer_holder::get();
                            if (!streamer) {
                                return corvelin::error::missing_log_streamer;
                            }
                            streamer->collect_log_data(line);
                            return corvelin::error::success;
                        });
}

CVL_API cvl_error_code cvl_stop_log_streaming(void) {
    return guarded_call("cvl_stop_log_streaming", cvl_error_code{corvelin::error::missing_log_streamer},
                        []() -> cvl_error_code {
                            auto const streamer = streamer_holder::get();
                            if (!streamer) {
                                return corvelin::error::missing_log_streamer;
                            }
                            // Suspends the streamer rather than destroying it; the singleton stays
                            // in place for later calls.
                            streamer->suspend();
                            return corvelin::error::success;
                        });
}
