/* Logging: the host decides which severities reach it and where. Any thread
 * may call these. */
#ifndef CORVELIN_CVL_LOG_H
#define CORVELIN_CVL_LOG_H

#include "cvl_common.h"

/* One flag accompanies each delivered line. As the argument of
 * cvl_set_log_severity the value is a level: it enables that flag and every
 * flag below it (so 8 enables error, warning, info and verbose). Any 32-bit
 * level is accepted, so C++ sees the type as a full signed 32-bit number. */
typedef enum cvl_log_severity
#ifdef __cplusplus
    : int32_t
#endif
{
    CVL_LOG_ERROR = 1,
    CVL_LOG_WARNING = 2,
    CVL_LOG_INFO = 4,
    CVL_LOG_VERBOSE = 8,
    CVL_LOG_DEBUG = 16
} cvl_log_severity;

/* Called synchronously on whichever thread logs, possibly on several threads
 * at once; the message is valid only during the call. After a crash it also
 * runs inside the crash handling, with a deadline (cvl_crash.h). */
typedef void (*cvl_log_callback)(cvl_log_severity severity, char const* message);

/* Sets the level of delivered lines; 0 or less delivers nothing (the state
 * at load). Always returns CVL_SUCCESS. */
CVL_API cvl_error_code cvl_set_log_severity(cvl_log_severity level);

/* Installs the host's log sink; NULL stops all delivery. Always returns CVL_SUCCESS. */
CVL_API cvl_error_code cvl_set_log_callback(cvl_log_callback callback);

#endif
