/* Updates of the current telemetry session and of the user's device. Each
 * answer is reported through the log callback, from cvl_tick on the host's
 * thread. Any thread may call these. */
#ifndef CORVELIN_CVL_SESSION_UPDATES_H
#define CORVELIN_CVL_SESSION_UPDATES_H

#include "cvl_common.h"

/* Every request below is sent once the function has checked its arguments,
 * and answers what sending it gave: CVL_SUCCESS when the request is on its
 * way (with retries), CVL_MISSING_PENDING_REQUEST_POOL when the base modules
 * are not running, CVL_MISSING_HTTP_WORKER_THREAD when they run without a
 * transport (cvl_initiate_base_modules answered CVL_CURL_GLOBAL_INIT_FAILED).
 * A request that could not be sent is dropped: no answer for it will come. */

/* Attaches the game's own user identifier to the current session. Answers
 * CVL_NULL_ARGUMENT for NULL, else what sending gave (see above). */
CVL_API cvl_error_code cvl_update_existing_session_with_external_user_id(char const* external_user_id);

/* The same for the game's own play-session identifier; answers alike. */
CVL_API cvl_error_code cvl_update_existing_session_with_external_session_id(char const* external_session_id);

/* Creates the session anew with the player's account on an external
 * platform: "steam", "epic", "psn", "xboxlive" or "nintendo". The platform and
 * the user identifier must not be empty; NULL reads as empty. Answers true
 * only when the request could not be sent (sending gave anything but
 * CVL_SUCCESS, see above); false when it is on its way, and also for refused
 * arguments, which are logged and change nothing. Accepted arguments are
 * stored as the external-account settings, sent or not. Once the backend
 * answers 201 the new session is current and, while the main modules run,
 * profiling is started for it (also when it was stopped); any other answer
 * keeps the current session. */
CVL_API bool cvl_set_thirdparty_account(char const* platform_name, char const* user_id, char const* display_name,
                                        char const* email_address);

/* Updates the backend's record of this device from the gathered device facts.
 * Answers CVL_HARDWARE_INFO_NOT_LOADED before gathering has ended, else what
 * sending gave (see above). */
CVL_API cvl_error_code cvl_update_user_device_info(void);

#endif
