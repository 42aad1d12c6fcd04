/* Matches of a dedicated server. A request made before the telemetry session
 * and its playtest outcome are known is kept (the last one of each kind) and
 * sent once they are, and again for every later session. The three functions
 * are safe from any thread. Answers reach the callbacks from cvl_tick on the
 * host's thread; their texts are valid only during the call. */
#ifndef CORVELIN_CVL_MATCHES_H
#define CORVELIN_CVL_MATCHES_H

#include "cvl_callbacks.h"
#include "cvl_common.h"

/* A failed request's error text is a line naming the status ("Bad Request",
 * "Resource Not Found", "Internal Server Error" or "Unknown Error"), then at
 * most 4 KiB of the backend's answer. */

/* Creates a match for the game's own match identifier and type. Answers 41
 * for a NULL text, 0 when the request is kept for later, else 61 when the
 * library is not configured as a server, or the request's sending number
 * (0, or 11 before the base modules are started). */
CVL_API cvl_error_code cvl_create_match(char const* external_match_id, char const* external_match_type,
                                        cvl_create_match_callback callback);

/* Begins this game's session in a match: 41 for NULL, 0 when kept for
 * later, else the sending number. */
CVL_API cvl_error_code cvl_begin_match_session(char const* match_id, cvl_match_session_callback callback);

/* Ends this game's session in a match; answers as cvl_begin_match_session. */
CVL_API cvl_error_code cvl_end_match_session(char const* match_id, cvl_match_session_callback callback);

#endif
