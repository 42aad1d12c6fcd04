/* The callbacks a host hands to the library for backend answers (the device
 * and compression callbacks live with their functions). A NULL pointer means
 * "no callback" wherever one is accepted. Texts and records passed to a
 * callback are valid only during the call. */
#ifndef CORVELIN_CVL_CALLBACKS_H
#define CORVELIN_CVL_CALLBACKS_H

#include "cvl_common.h"
#include "cvl_http.h"

/* The answer to a session creation, from cvl_tick on the host's thread: the
 * record (success when the status is 201) and the session and profile
 * identifiers in force once the answer is applied. */
typedef void (*cvl_session_callback)(cvl_callback_http_response const* response, char const* session_id,
                                     char const* profile_id);

/* The playtest the new session belongs to; at most once per session start. */
typedef void (*cvl_playtest_callback)(char const* playtest_id);

/* The hitch-reporter configuration answer, from cvl_tick. */
typedef void (*cvl_hitch_config_callback)(cvl_callback_http_response const* response, bool enabled, uint32_t min_fps,
                                          uint32_t min_duration_ms);

/* The answer to a match creation, from cvl_tick; error_text is "" on success. */
typedef void (*cvl_create_match_callback)(bool ok, char const* error_text, char const* match_id);

/* The answer to a match-session begin or end, from cvl_tick. */
typedef void (*cvl_match_session_callback)(bool ok, char const* error_text);

#endif
