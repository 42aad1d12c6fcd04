/* The hitch reporter: its configuration from the backend, and runtime
 * functions that this platform does not offer. Call these from the game
 * thread. */
#ifndef CORVELIN_CVL_HITCH_H
#define CORVELIN_CVL_HITCH_H

#include "cvl_callbacks.h"
#include "cvl_common.h"

/* Progress of an upload; never called on this platform. */
typedef void (*cvl_upload_progress_callback)(uint64_t bytes_sent, uint64_t bytes_total);

/* Fetches the namespace's hitch configuration into the settings and then
 * calls the callback (may be NULL) from cvl_tick with the hitch settings in
 * force afterwards: the fetched ones on success, the earlier ones otherwise.
 * Answers CVL_HITCH_CONFIG_NEEDS_BASE_URL_AND_NAMESPACE when the base URL or
 * the namespace is not set, else CVL_SUCCESS (also when the request could not
 * be sent; the callback is then never called). */
CVL_API cvl_error_code cvl_fetch_hitch_config(cvl_hitch_config_callback callback);

/* Not available on this platform: each answers
 * CVL_FEATURE_UNAVAILABLE_ON_PLATFORM and ignores its arguments. */

/* Would name the folder for hitch videos; CVL_FEATURE_UNAVAILABLE_ON_PLATFORM. */
CVL_API cvl_error_code cvl_set_hitching_video_location(char const* folder);
/* Would tell the reporter that the game hitches now; CVL_FEATURE_UNAVAILABLE_ON_PLATFORM. */
CVL_API cvl_error_code cvl_set_is_hitching(bool is_hitching);
/* Would feed the reporter one frame's duration; CVL_FEATURE_UNAVAILABLE_ON_PLATFORM. */
CVL_API cvl_error_code cvl_hitch_tick(float frame_seconds);
/* Would upload the hitch reports waiting; CVL_FEATURE_UNAVAILABLE_ON_PLATFORM. */
CVL_API cvl_error_code cvl_flush_hitch_queue(void);
/* Would describe the machine in hitch reports; CVL_FEATURE_UNAVAILABLE_ON_PLATFORM. */
CVL_API cvl_error_code cvl_set_hitch_machine_info(char const* machine_info);

/* Upload progress is not reported on this platform:
 * CVL_FEATURE_UNAVAILABLE_ON_PLATFORM for a callback, CVL_SUCCESS for NULL;
 * nothing is kept. */
CVL_API cvl_error_code cvl_set_upload_progress_callback(cvl_upload_progress_callback callback);

#endif
