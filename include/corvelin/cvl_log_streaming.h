/* Log streaming: the game's log lines go to the backend while a playtest
 * runs, in batches every 5 seconds and once more when streaming stops. */
#ifndef CORVELIN_CVL_LOG_STREAMING_H
#define CORVELIN_CVL_LOG_STREAMING_H

#include "cvl_common.h"

/* Hands one log line (NUL-terminated, copied) to the log streamer. Lines are
 * kept only while streaming runs; at most 10,000 lines or 8 MiB wait for an
 * upload, beyond that the oldest are dropped. Answers 7 when the base modules
 * are not started, else 0. */
CVL_API cvl_error_code cvl_collect_log_streaming_data(char const* line);

/* Stops streaming: the lines collected so far are uploaded at once, later
 * lines are ignored until the base modules are started again. Answers 7 when
 * the base modules are not started, else 0. */
CVL_API cvl_error_code cvl_stop_log_streaming(void);

#endif
