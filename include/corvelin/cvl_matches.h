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

/* Sending a request answers CVL_SUCCESS when it is on its way,
 * CVL_MISSING_PENDING_REQUEST_POOL when the base modules are not running and
 * CVL_MISSING_HTTP_WORKER_THREAD when they run without a transport
 * (cvl_initiate_base_modules answered CVL_CURL_GLOBAL_INIT_FAILED); a
 * request that could not be sent stays kept all the same, as above. */

/* Creates a match for the game's own match identifier and type. Answers
 * CVL_NULL_ARGUMENT for a NULL text, CVL_SUCCESS when the request is kept for
 * later, else CVL_NOT_A_SERVER when the server switch
 * (cvl_config_set_is_running_as_server) was off at the first match call of
 * the run (the run ends with cvl_shutdown_main_modules), or what sending
 * gave. */
CVL_API cvl_error_code cvl_create_match(char const* external_match_id, char const* external_match_type,
                                        cvl_create_match_callback callback);

/* Begins this game's session in a match: CVL_NULL_ARGUMENT for NULL,
 * CVL_SUCCESS when kept for later, else what sending gave. */
CVL_API cvl_error_code cvl_begin_match_session(char const* match_id, cvl_match_session_callback callback);

/* Ends this game's session in a match; answers as cvl_begin_match_session. */
CVL_API cvl_error_code cvl_end_match_session(char const* match_id, cvl_match_session_callback callback);

#endif
