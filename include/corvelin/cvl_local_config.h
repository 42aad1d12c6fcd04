/* Local configuration: five switches pinned on this machine, whatever the
 * host's setters or the backend's web configuration say. A pin text "0" pins
 * its switch off, the empty text or "webconfig" removes the pin, and any other
 * text pins it on. */
#ifndef CORVELIN_CVL_LOCAL_CONFIG_H
#define CORVELIN_CVL_LOCAL_CONFIG_H

#include "cvl_common.h"

/* Reads the pins from "local_config.ini" in the given folder of the product
 * folder (~/.corvelin/; the empty text names the product folder itself).
 * 0 also when the file does not exist (the pins stay as they are); a key the
 * file lacks removes its pin. 57 when there is no product folder, 41 for
 * NULL. */
CVL_API cvl_error_code cvl_load_local_config(char const* sub_folder);

/* Writes the four host-settable pin texts to that file, creating the folder.
 * 0 on success; 56 when the product folder or the folder is unavailable; 41
 * for NULL. */
CVL_API cvl_error_code cvl_save_local_config(char const* sub_folder);

/* Apply one pin text (NULL counts as the empty text); always 0. */
CVL_API cvl_error_code cvl_local_config_set_enable_crash_reporter(char const* text);
CVL_API cvl_error_code cvl_local_config_set_store_dxdiag(char const* text);
CVL_API cvl_error_code cvl_local_config_set_store_crash_video(char const* text);
CVL_API cvl_error_code cvl_local_config_set_enable_basic_profiling(char const* text);

/* The pin text last given, the empty text until then; valid until the pin
 * is next set or loaded. */
CVL_API char const* cvl_local_config_get_enable_crash_reporter(void);
CVL_API char const* cvl_local_config_get_store_dxdiag(void);
CVL_API char const* cvl_local_config_get_store_crash_video(void);
CVL_API char const* cvl_local_config_get_enable_basic_profiling(void);

#endif
