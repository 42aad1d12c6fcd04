/* Folders in the product folder (~/.corvelin/) and path conversion. Call
 * these from the game thread. */
#ifndef CORVELIN_CVL_PATHS_H
#define CORVELIN_CVL_PATHS_H

#include "cvl_common.h"

/* Creates a fresh folder "sdk/<uuid>" in the product folder and answers its
 * path (forward slashes), or the empty text when none could be made. The
 * path is the calling thread's own copy, valid until this thread's next
 * successful call. */
CVL_API char const* cvl_generate_temp_dir(void);

/* Removes the latest folder made by cvl_generate_temp_dir with its content;
 * earlier ones stay. */
CVL_API void cvl_remove_temp_dir(void);

/* Writes the absolute form of relative_path (the working folder joined with
 * it, not normalised; a path from the root comes back unchanged) and a NUL
 * into out_abs_path. When out_required_len is not NULL it receives the
 * length the result needs, NUL included, also when the buffer is too small.
 * CVL_SUCCESS, else CVL_INVALID_PATH_ARGUMENTS for a NULL text or buffer or
 * a zero length, CVL_PATH_CONVERSION_FAILED when the path cannot be made
 * absolute, CVL_PATH_LONGER_THAN_BUFFER when the buffer is too small (nothing
 * is written to it then). */
CVL_API cvl_error_code cvl_convert_relative_path_to_absolute(char const* relative_path, char* out_abs_path,
                                                             uint64_t max_abs_path_len,
                                                             uint64_t* out_required_len);

/* Creates the folder <product folder>/<alias>/<session_id>, where <alias> is
 * the value of CORVELIN_HUB_SESSION_ID_ALIAS when set, else "session_ids".
 * The session identifier must be one plain folder name, and the alias must
 * stay inside the product folder (no root, no ".." leading out); neither may
 * hold control characters. Anything else is refused with a warning. */
CVL_API void cvl_generate_session_id_alias_folder(char const* session_id);

#endif
