/* Updates of the current telemetry session. Each answer is reported through
 * the log callback, from cvl_tick on the host's thread. */
#ifndef CORVELIN_CVL_SESSION_UPDATES_H
#define CORVELIN_CVL_SESSION_UPDATES_H

#include "cvl_common.h"

/* Attaches the game's own user identifier to the current session. Answers 41
 * for NULL, 11 when the base modules are not started, else 0 (the request is
 * on its way, with retries). */
CVL_API cvl_error_code cvl_update_existing_session_with_external_user_id(char const* external_user_id);

/* The same for the game's own play-session identifier. */
CVL_API cvl_error_code cvl_update_existing_session_with_external_session_id(char const* external_session_id);

#endif
