/* The crash-video recorder (it records nothing on this platform) and the
 * host's compression function. Call these from the game thread. */
#ifndef CORVELIN_CVL_RECORDING_H
#define CORVELIN_CVL_RECORDING_H

#include "cvl_common.h"

/* Compresses `source_length` bytes of `source` into `destination`;
 * `destination_length` holds the room on entry and the compressed length on
 * return. True on success. */
typedef bool (*cvl_compression_function)(void* destination, int* destination_length, void const* source,
                                         int source_length);

/* Stops recording. CVL_MISSING_SHARED_MEMORY_MANAGER when the main modules
 * are not running; with DirectX 11 or 12 as graphics API
 * CVL_MISSING_CRASH_VIDEO_RECORDER when no recorder exists; else
 * CVL_SUCCESS. */
CVL_API cvl_error_code cvl_stop_recording(void);

/* Tells the recorder that the game's resolution changed; no effect on this
 * platform. */
CVL_API void cvl_notify_change_game_resolution(void);

/* Installs the host's compression function; NULL removes it. */
CVL_API void cvl_set_file_compression_function(cvl_compression_function function);

/* Runs the installed compression function; always CVL_SUCCESS, also when
 * none is installed or it fails: the outcome shows only in what the function
 * wrote to `destination_length` and the destination. */
CVL_API cvl_error_code cvl_compress_data(void* destination, int* destination_length, void const* source,
                                         int source_length);

#endif
