/* Updates of the current telemetry session and of the user's device. Each
 * answer is reported through the log callback, from cvl_tick on the host's
 * thread. */
#ifndef CORVELIN_CVL_SESSION_UPDATES_H
#define CORVELIN_CVL_SESSION_UPDATES_H

#include "cvl_common.h"

/* Attaches the game's own user identifier to the current session. Answers 41
 * for NULL, 11 when the base modules are not started, else 0 (the request is
 * on its way, with retries). */
CVL_API cvl_error_code cvl_update_existing_session_with_external_user_id(char const* external_user_id);

/* The same for the game's own play-session identifier. */
CVL_API cvl_error_code cvl_update_existing_session_with_external_session_id(char const* external_session_id);

/* Creates the session anew with the player's account on an external
 * platform: "steam", "epic", "psn", "xboxlive" or "nintendo". The platform and
 * the user identifier must not be empty; NULL reads as empty. Answers true
 * only when the request could not be sent (11: the base modules are not
 * started); false when it is on its way, and also for refused arguments, which
 * are logged. Once the backend answers 201 the new session is current and
 * profiling restarts for it; any other answer keeps the current session. */
CVL_API bool cvl_set_thirdparty_account(char const* platform_name, char const* user_id, char const* display_name,
                                        char const* email_address);

/* Updates the backend's record of this device from the gathered device facts.
 * Answers 48 before gathering has ended, 11 when the base modules are not
 * started, else 0. */
CVL_API cvl_error_code cvl_update_user_device_info(void);

#endif
