/* Module start-up and shutdown. Over a run the host calls, from its game
 * thread: cvl_initiate_base_modules, cvl_initiate_main_modules, then
 * everything else, and last cvl_shutdown_main_modules and
 * cvl_shutdown_base_modules. */
#ifndef CORVELIN_CVL_LIFECYCLE_H
#define CORVELIN_CVL_LIFECYCLE_H

#include "cvl_common.h"

/* Starts the HTTP worker and then the log streamer. Answers the HTTP
 * worker's error number when it is not 0 (15: libcurl could not be
 * initialised; no log streamer is made then), 22 when the log streamer could
 * not be made, else 0. Calling it again makes nothing new. */
CVL_API cvl_error_code cvl_initiate_base_modules(void);

/* Stops the log streamer (it makes one final upload of the lines it holds)
 * and then the HTTP worker. Always 0, also when nothing was started. */
CVL_API cvl_error_code cvl_shutdown_base_modules(void);

/* Makes the diagnostics modules and stores the graphics API (0 DirectX 11,
 * 1 DirectX 12, 2 OpenGL ES 2, 3 OpenGL ES 3, 4 Vulkan). 18, 77, 19 or 20
 * (the profiler) when a module could not be made, else 0. Calling it again keeps the modules and
 * stores the graphics API anew. */
CVL_API cvl_error_code cvl_initiate_main_modules(uint8_t graphics_api);

/* Releases the diagnostics modules, the crash handler included. Once it
 * returns, no device-information callback runs any more and profiling has
 * stopped without a final upload. */
CVL_API void cvl_shutdown_main_modules(void);

/* An empty per-frame entry point; it has no effect. */
CVL_API void cvl_engine_tick(void);

#endif
