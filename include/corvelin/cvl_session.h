/* Telemetry sessions: creation with the backend and the session identifier.
 * Start sessions from the game thread; cvl_get_session_id may be asked from
 * any thread. */
#ifndef CORVELIN_CVL_SESSION_H
#define CORVELIN_CVL_SESSION_H

#include "cvl_callbacks.h"
#include "cvl_common.h"

/* Debug-symbol records that a session answer may carry. A text is NULL when
 * the answer lacks it. */
typedef struct cvl_game_symbol {
    char const* module_id;
    uint64_t relative_address;
    char const* symbol_name;
} cvl_game_symbol;

typedef struct cvl_game_variable {
    uint64_t relative_address;
    uint64_t size;
    char const* variable_name;
} cvl_game_variable;

/* Asks the backend for a new session described by the settings and the
 * gathered device facts. With a non-empty playtest identifier set,
 * playtest_callback runs with it before this returns, sent or not.
 * session_callback runs from cvl_tick once the backend has answered (or given
 * up), after the web configuration has been applied. Answers CVL_SUCCESS when
 * the request is on its way, CVL_MISSING_PENDING_REQUEST_POOL when the base
 * modules are not running, CVL_MISSING_HTTP_WORKER_THREAD when they run
 * without a transport (cvl_initiate_base_modules answered
 * CVL_CURL_GLOBAL_INIT_FAILED); a request not sent never calls
 * session_callback. A second call before the first one's answer sends a
 * second request: both callbacks run, and the session of the last answer to
 * come becomes the current one. */
CVL_API cvl_error_code cvl_start_new_session(cvl_session_callback session_callback,
                                             cvl_playtest_callback playtest_callback);

/* The same as cvl_start_new_session, for a game running inside its editor. */
CVL_API cvl_error_code cvl_start_new_session_on_editor(cvl_session_callback session_callback,
                                                       cvl_playtest_callback playtest_callback);

/* The current session identifier, "" until a session was created. The text
 * is the calling thread's own copy: cvl_tick may store a new identifier
 * meanwhile, yet the text stays valid until this thread asks again and the
 * identifier has changed, or until the thread ends. */
CVL_API char const* cvl_get_session_id(void);

#endif
