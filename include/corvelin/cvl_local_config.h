/* Local configuration: five switches pinned on this machine, whatever the
 * host's setters or the backend's web configuration say. A pin text "0" pins
 * its switch off, the empty text or "webconfig" removes the pin, and any other
 * text pins it on. Call these from the game thread. */
#ifndef CORVELIN_CVL_LOCAL_CONFIG_H
#define CORVELIN_CVL_LOCAL_CONFIG_H

#include "cvl_common.h"

/* Reads the pins from "local_config.ini" in the given folder of the product
 * folder (~/.corvelin/; the empty text names the product folder itself); a
 * key the file lacks removes its pin. CVL_SUCCESS, also when the file does
 * not exist (the pins stay as they are); CVL_PRODUCT_FOLDER_UNAVAILABLE when
 * there is no product folder; CVL_NULL_ARGUMENT for NULL. */
CVL_API cvl_error_code cvl_load_local_config(char const* sub_folder);

/* Writes the four host-settable pin texts to that file, creating the folder.
 * CVL_LOCAL_CONFIG_NOT_SAVED when the product folder or the folder is
 * unavailable; CVL_NULL_ARGUMENT for NULL; else CVL_SUCCESS, also when the
 * file itself could not be written (the writes are not checked). */
CVL_API cvl_error_code cvl_save_local_config(char const* sub_folder);

/* Apply one pin text (NULL counts as the empty text); CVL_SUCCESS, or
 * CVL_INSUFFICIENT_BUFFER when no memory is left to copy it. */

/* Pins the crash-reporting switch that the backend otherwise sets. */
CVL_API cvl_error_code cvl_local_config_set_enable_crash_reporter(char const* text);
/* Pins the full-hardware-report switch. */
CVL_API cvl_error_code cvl_local_config_set_store_dxdiag(char const* text);
/* Pins the crash-video switch (cvl_config_get_store_crash_video keeps its first answer). */
CVL_API cvl_error_code cvl_local_config_set_store_crash_video(char const* text);
/* Pins the micro-profiling switch, which basic profiling needs on. */
CVL_API cvl_error_code cvl_local_config_set_enable_basic_profiling(char const* text);

/* The pin text last given, the empty text until then. The text is the
 * calling thread's own copy, valid until this thread asks the same getter
 * again and the pin has changed meanwhile, or until the thread ends. */

/* The crash-reporting pin text. */
CVL_API char const* cvl_local_config_get_enable_crash_reporter(void);
/* The full-hardware-report pin text. */
CVL_API char const* cvl_local_config_get_store_dxdiag(void);
/* The crash-video pin text. */
CVL_API char const* cvl_local_config_get_store_crash_video(void);
/* The micro-profiling pin text. */
CVL_API char const* cvl_local_config_get_enable_basic_profiling(void);

#endif
