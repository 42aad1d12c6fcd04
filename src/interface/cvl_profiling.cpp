/*
 * Exposes the unix profiler singleton to the host through four C entry points, each run inside
 * guarded_call under its own name. Every call first fetches the profiler from its singleton holder
 * and answers missing_profiling_manager when there is none. Starting also needs a non-empty
 * session identifier, which is handed to the profiler. Start, per-frame collection and suspend all
 * act on that same singleton object.
 */
#include "corvelin/cvl_profiling.h"

#include "config/settings.h"
#include "diagnostics/unix_profiler.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/singleton.h"

using corvelin::guarded_call;
using profiler_holder = corvelin::singleton<corvelin::profiler::unix_profiler>;

CVL_API cvl_error_code cvl_start_profiling(void) {
    // missing_profiling_manager is also the value handed to guarded_call as this call's fallback
    // result.
    return guarded_call("cvl_start_profiling", cvl_error_code{corvelin::error::missing_profiling_manager},
                        []() -> cvl_error_code {
                            auto const profiler = profiler_holder::get();
                            if (!profiler) {
                                return corvelin::error::missing_profiling_manager;
                            }
                            auto const session = corvelin::session_id::get();
                            // An empty identifier means no session exists yet, so the profiler is
                            // never started without an identifier to pass it.
                            if (session.empty()) {
                                return corvelin::error::no_session_id;
                            }
                            profiler->start(session, false);
                            return corvelin::error::success;
                        });
}

CVL_API cvl_error_code cvl_stop_profiling(void) {
    return guarded_call("cvl_stop_profiling", cvl_error_code{corvelin::error::missing_profiling_manager},
                        []() -> cvl_error_code {
                            auto const profiler = profiler_holder::get();
                            if (!profiler) {
                                return corvelin::error::missing_profiling_manager;
                            }
                            // Stopping suspends the profiler rather than removing it, so the
                            // singleton stays in place for a later cvl_start_profiling.
                            profiler->suspend();
                            return corvelin::error::success;
                        });
}

// Called every frame on the game thread: no lock beyond the profiler's own.
CVL_API cvl_error_code cvl_update_profiling_basic_data(float frame_seconds, float gpu_time, float game_thread_time) {
    return guarded_call("cvl_update_profiling_basic_data", cvl_error_code{corvelin::error::missing_profiling_manager},
                        [=]() -> cvl_error_code {
                            auto const profiler = profiler_holder::get();
                            if (!profiler) {
                                return corvelin::error::missing_profiling_manager;
                            }
                            profiler->collect_frame_data(frame_seconds, gpu_time, game_thread_time);
                            return corvelin::error::success;
                        });
}

CVL_API cvl_error_code cvl_store_profiling_data(void) {
    return guarded_call("cvl_store_profiling_data", cvl_error_code{corvelin::error::missing_profiling_manager},
                        []() -> cvl_error_code {
                            // Only the presence of the profiler is checked, and nothing is written
                            // here.
                            return profiler_holder::get() ? corvelin::error::success
                                                          : corvelin::error::missing_profiling_manager;
                        });
}
