/* Module start-up and shutdown. Over a run the host calls, from its game
 * thread: cvl_initiate_base_modules, cvl_initiate_main_modules, then
 * everything else, and last cvl_shutdown_main_modules and
 * cvl_shutdown_base_modules.
 *
 * These four run one at a time, whichever threads call them: a call made
 * while another thread's is under way waits for it to end, for at most
 * 30 s, and past that does nothing and answers
 * CVL_START_OR_SHUTDOWN_IN_PROGRESS. That answer comes at once, with nothing
 * done, to a call made from inside one of them (from the log callback that
 * runs on the calling thread), and to a call from a library thread (the log
 * or device-information callback there) while another call is under way,
 * since that call may be waiting for the library thread to end.
 *
 * A child forked from the process that started the modules has them in its
 * memory, not their threads: there, whatever id the system gave it, both
 * shutdown calls leave them, their threads and their files as they stand,
 * and return at once (cvl_shutdown_base_modules answers CVL_SUCCESS). */
#ifndef CORVELIN_CVL_LIFECYCLE_H
#define CORVELIN_CVL_LIFECYCLE_H

#include "cvl_common.h"

/* Starts the HTTP worker and then the log streamer. Answers
 * CVL_CURL_GLOBAL_INIT_FAILED when libcurl could not be initialised: no log
 * streamer is made then, and the base modules run without a transport (every
 * request is refused, mostly with CVL_MISSING_HTTP_WORKER_THREAD, and
 * cvl_tick answers CVL_MISSING_CALLBACK_QUEUE). Answers
 * CVL_FAILED_TO_CREATE_LOG_STREAMER when the log streamer could not be made,
 * CVL_START_OR_SHUTDOWN_IN_PROGRESS when refused (see above), else
 * CVL_SUCCESS. Calling it again keeps what runs, makes what is missing
 * and restarts log streaming stopped by cvl_stop_log_streaming or by an empty
 * playtest identifier. */
CVL_API cvl_error_code cvl_initiate_base_modules(void);

/* Stops the log streamer (it makes one final upload of the lines it holds,
 * when it may send them) and then the HTTP worker. Waits for the upload under
 * way and the final one, 10 s each: about 11 s against a backend that never
 * answers, at most about 21 s, on top of any wait for another thread's call.
 * Requests still waiting are dropped at once, their callbacks unrun.
 * CVL_SUCCESS, also when nothing was started; CVL_START_OR_SHUTDOWN_IN_PROGRESS
 * when refused (see above). */
CVL_API cvl_error_code cvl_shutdown_base_modules(void);

/* The graphics APIs cvl_initiate_main_modules takes; sessions and the device
 * record name them as the renderer ("DirectX11", "DirectX12", "OpenGLES 2",
 * "OpenGLES 3", "Vulkan"). Any other value is stored all the same and names
 * no API: the renderer is then "Unknown". */
enum {
    CVL_GRAPHICS_API_DIRECTX11 = 0,
    CVL_GRAPHICS_API_DIRECTX12 = 1,
    CVL_GRAPHICS_API_OPENGLES2 = 2,
    CVL_GRAPHICS_API_OPENGLES3 = 3,
    CVL_GRAPHICS_API_VULKAN = 4
};

/* Makes the diagnostics modules and stores the graphics API, one of the
 * CVL_GRAPHICS_API_ values above. Answers, for the
 * first module that could not be made, CVL_FAILED_TO_CREATE_SHARED_MEMORY_MANAGER,
 * CVL_FAILED_TO_CREATE_DEVICE_ID_MODULE, CVL_FAILED_TO_CREATE_VIDEO_RECORDER_MANAGER
 * or CVL_FAILED_TO_CREATE_PROFILING_MANAGER, CVL_START_OR_SHUTDOWN_IN_PROGRESS
 * when refused (see above); else CVL_SUCCESS. Calling it again keeps the
 * modules and stores the graphics API anew. */
CVL_API cvl_error_code cvl_initiate_main_modules(uint8_t graphics_api);

/* Releases the diagnostics modules, the crash handler included. Once it
 * returns, no device-information callback runs any more and profiling has
 * stopped without a final upload. Refused (see above), it does nothing. */
CVL_API void cvl_shutdown_main_modules(void);

/* An empty per-frame entry point; it has no effect. */
CVL_API void cvl_engine_tick(void);

#endif
