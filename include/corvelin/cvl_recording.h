/* The crash-video recorder (it records nothing on this platform) and the
 * host's compression function. */
#ifndef CORVELIN_CVL_RECORDING_H
#define CORVELIN_CVL_RECORDING_H

#include "cvl_common.h"

/* Compresses `source_length` bytes of `source` into `destination`;
 * `destination_length` holds the room on entry and the compressed length on
 * return. True on success. */
typedef bool (*cvl_compression_function)(void* destination, int* destination_length, void const* source,
                                         int source_length);

/* Stops recording. 3 without cvl_initiate_main_modules; with DirectX 11 or 12
 * as graphics API 4 when no recorder exists; else 0. */
CVL_API cvl_error_code cvl_stop_recording(void);

/* Tells the recorder that the game's resolution changed; no effect on this
 * platform. */
CVL_API void cvl_notify_change_game_resolution(void);

/* Installs the host's compression function; NULL removes it. */
CVL_API void cvl_set_file_compression_function(cvl_compression_function function);

/* Runs the installed compression function; always 0: the outcome shows in
 * `destination_length` and the destination. */
CVL_API cvl_error_code cvl_compress_data(void* destination, int* destination_length, void const* source,
                                         int source_length);

#endif
