/* Additional information written next to a crash, key input and the
 * shared-memory link. Without cvl_initiate_main_modules the functions answer
 * CVL_MISSING_SHARED_MEMORY_MANAGER (the empty text for the getter), and
 * CVL_INSUFFICIENT_BUFFER when no memory is left to copy the texts. Any
 * thread may call these. */
#ifndef CORVELIN_CVL_ADDITIONAL_INFO_H
#define CORVELIN_CVL_ADDITIONAL_INFO_H

#include "cvl_common.h"

/* Sets the field `key` to `value` (both copied): a known field keeps its
 * place, a new one comes last. CVL_NULL_ARGUMENT for a NULL argument, else
 * CVL_SUCCESS. */
CVL_API cvl_error_code cvl_update_additional_info(char const* key, char const* value);

/* Removes the field; the others keep their order. CVL_SUCCESS also for a
 * missing field; CVL_NULL_ARGUMENT for NULL. */
CVL_API cvl_error_code cvl_delete_additional_info_field(char const* key);

/* Removes every field; CVL_SUCCESS. */
CVL_API cvl_error_code cvl_empty_additional_info(void);

/* The field's value, or the empty text (also for NULL); never NULL. Safe
 * from any thread. The text is the calling thread's own copy: it stays valid
 * and unchanged until this thread asks for the same key again and the value
 * has changed meanwhile, or until the thread ends; asking again with no
 * change answers the same pointer. A thread holds at most one copy per key. */
CVL_API char const* cvl_get_additional_info_value(char const* key);

/* Key input for the crash-video recorder: accepted, with no effect on this
 * platform. */

/* Names the `count` keys (`key_names` may be NULL, else holds `count`
 * texts); CVL_SUCCESS, nothing is kept. */
CVL_API cvl_error_code cvl_setup_key_input(char const* const* key_names, uint64_t count);
/* Reports key number `key` pressed or released; CVL_SUCCESS, nothing is kept. */
CVL_API cvl_error_code cvl_update_key_input(uint8_t key, bool pressed);

/* The shared-memory link: accepted, with no effect on this platform. */

/* Pauses the shared-memory link; CVL_SUCCESS. */
CVL_API cvl_error_code cvl_suspend_shared_mem(void);
/* Resumes the shared-memory link; CVL_SUCCESS. */
CVL_API cvl_error_code cvl_continue_shared_mem(void);

#endif
