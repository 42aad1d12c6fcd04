/* Additional information written next to a crash, key input and the
 * shared-memory link. Without cvl_initiate_main_modules the functions answer
 * 3 (the empty text for the getter). */
#ifndef CORVELIN_CVL_ADDITIONAL_INFO_H
#define CORVELIN_CVL_ADDITIONAL_INFO_H

#include "cvl_common.h"

/* Sets the field `key` to `value` (both copied): a known field keeps its
 * place, a new one comes last. 41 for a NULL argument, else 0. */
CVL_API cvl_error_code cvl_update_additional_info(char const* key, char const* value);

/* Removes the field; the others keep their order. 0 also for a missing
 * field; 41 for NULL. */
CVL_API cvl_error_code cvl_delete_additional_info_field(char const* key);

/* Removes every field. */
CVL_API cvl_error_code cvl_empty_additional_info(void);

/* The field's value, or the empty text (also for NULL); never NULL. Safe
 * from any thread. The text is the calling thread's own copy: it stays valid
 * and unchanged until this thread asks for the same key again or ends. A
 * thread holds at most one copy per key. */
CVL_API char const* cvl_get_additional_info_value(char const* key);

/* Key input for the crash-video recorder: accepted, with no effect on this
 * platform. */

/* Names the `count` keys (`key_names` may be NULL, else holds `count` texts); 0, nothing is kept. */
CVL_API cvl_error_code cvl_setup_key_input(char const* const* key_names, uint64_t count);
/* Reports key number `key` pressed or released; 0, nothing is kept. */
CVL_API cvl_error_code cvl_update_key_input(uint8_t key, bool pressed);

/* The shared-memory link: accepted, with no effect on this platform. */

/* Pauses the shared-memory link; 0. */
CVL_API cvl_error_code cvl_suspend_shared_mem(void);
/* Resumes the shared-memory link; 0. */
CVL_API cvl_error_code cvl_continue_shared_mem(void);

#endif
