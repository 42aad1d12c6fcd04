/* Profiling of the current telemetry session: while it runs, every frame the
 * engine reports is recorded (machine-wide processor load and memory use,
 * frame and GPU times, each only while the backend's web configuration turns
 * its profiling switch on) and uploaded every 10 seconds. Call these from the
 * game thread. */
#ifndef CORVELIN_CVL_PROFILING_H
#define CORVELIN_CVL_PROFILING_H

#include "cvl_common.h"

/* Starts profiling the current session; the first upload comes 10 seconds
 * later. A profiling run already going is stopped and started anew. Answers
 * CVL_MISSING_PROFILING_MANAGER when the main modules are not running,
 * CVL_NO_SESSION_ID when no session exists yet, else CVL_SUCCESS. */
CVL_API cvl_error_code cvl_start_profiling(void);

/* Stops profiling; the frames recorded since the last upload are discarded.
 * Answers CVL_MISSING_PROFILING_MANAGER when the main modules are not
 * running, else CVL_SUCCESS. */
CVL_API cvl_error_code cvl_stop_profiling(void);

/* Reports one frame, once per frame from the game thread: frame_seconds its
 * duration in seconds (uploaded as milliseconds), gpu_time the GPU's time for
 * the frame in milliseconds (uploaded unchanged beside the frame time, so in
 * the same unit), game_thread_time the game thread's time for the frame in
 * milliseconds (kept, not uploaded). Ignored while profiling is stopped; at most 100,000 frames wait for an
 * upload, beyond that the oldest are dropped. Answers
 * CVL_MISSING_PROFILING_MANAGER when the main modules are not running, else
 * CVL_SUCCESS. */
CVL_API cvl_error_code cvl_update_profiling_basic_data(float frame_seconds, float gpu_time, float game_thread_time);

/* Kept for engine plug-ins that call it: it does nothing. Answers
 * CVL_MISSING_PROFILING_MANAGER when the main modules are not running, else
 * CVL_SUCCESS. */
CVL_API cvl_error_code cvl_store_profiling_data(void);

#endif
