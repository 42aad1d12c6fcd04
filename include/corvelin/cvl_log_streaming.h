/* Log streaming: the game's log lines go to the backend while a playtest
 * runs, in batches every 5 seconds and once more when streaming stops. A
 * batch that the backend does not accept is not sent again. Any thread may
 * call these. */
#ifndef CORVELIN_CVL_LOG_STREAMING_H
#define CORVELIN_CVL_LOG_STREAMING_H

#include "cvl_common.h"

/* Hands one log line (NUL-terminated, copied; NULL is ignored) to the log
 * streamer; lines are kept only while streaming runs, from
 * cvl_initiate_base_modules on. They are uploaded only once all four of these
 * are set: the build identifier (cvl_config_set_build_id), the game version
 * (cvl_config_set_game_version_id), the session identifier (from the
 * backend's answer to cvl_start_new_session or cvl_set_thirdparty_account)
 * and the playtest identifier (cvl_config_set_playtest_id). Until then
 * nothing is sent: the lines wait, at most 10,000 lines or 8 MiB, beyond that
 * the oldest are dropped (a line longer than 8 MiB is dropped itself). The
 * first drop since the waiting lines were last uploaded or dropped logs one
 * warning, "log stream buffer full: dropping the oldest lines (at most 10000
 * lines or 8388608 bytes are kept until they can be uploaded)"; nothing else
 * is logged while lines wait. Once the other three
 * are set, a playtest identifier set to the empty text (the library empties
 * it itself when the backend refuses to attach the playtest to the session)
 * stops the streaming at the next upload turn and drops the waiting lines;
 * later lines are ignored until cvl_initiate_base_modules is called again.
 * Answers CVL_MISSING_LOG_STREAMER when the base modules are not running,
 * else CVL_SUCCESS, also while the line waits or is ignored. */
CVL_API cvl_error_code cvl_collect_log_streaming_data(char const* line);

/* Stops streaming: the lines waiting are uploaded at once when the four
 * settings named above are set (else they wait for a restart), later lines are
 * ignored until cvl_initiate_base_modules is called again. Answers
 * CVL_MISSING_LOG_STREAMER when the base modules are not running, else
 * CVL_SUCCESS. */
CVL_API cvl_error_code cvl_stop_log_streaming(void);

#endif
