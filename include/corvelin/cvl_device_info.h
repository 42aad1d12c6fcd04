/* Device facts, the hardware report, the device identifier and the
 * library's version. Any thread may call these. */
#ifndef CORVELIN_CVL_DEVICE_INFO_H
#define CORVELIN_CVL_DEVICE_INFO_H

#include "cvl_common.h"

/* Called once, on the library's gathering thread (not the host's), when the
 * device facts have been gathered. */
typedef void (*cvl_device_info_callback)(void);

/* Writes a NUL-terminated device identifier into `buffer`, which holds
 * `size` bytes (512) and arrives zeroed. */
typedef void (*cvl_device_id_generator)(char* buffer, size_t size);

/* Starts gathering the device facts on a thread of the library, once per
 * process; `callback` (may be NULL) runs on that thread when it ends. A later
 * call starts nothing and its callback never runs. Does nothing, with a
 * warning, while hardware-information gathering is switched off. */
CVL_API void cvl_start_gather_device_info(cvl_device_info_callback callback);

/* Gathered host facts; the empty text until gathering has ended, then fixed
 * texts that live as long as the library. Any thread may ask. */

/* The processor family as the backend names it: "x86" on this platform. */
CVL_API char const* cvl_info_get_os_architecture(void);
/* The operating system's name. */
CVL_API char const* cvl_info_get_os_name(void);
/* The operating system's version: "major.minor.patch", then " build N" when known. */
CVL_API char const* cvl_info_get_os_version(void);
/* The user running the game, from the USER environment variable ("Unknown" without it). */
CVL_API char const* cvl_info_get_host_user_name(void);
/* The machine's host name ("Unknown" when it cannot be read). */
CVL_API char const* cvl_info_get_computer_name(void);

/* Writes the hardware report to `path`. A symbolic link is followed to its
 * file, which is made where the link points when it is missing. A regular
 * file, or a missing one, is written as a new file readable by the owner
 * alone, then renamed over the path; when the folder takes no new file, an
 * existing writable file is rewritten in place. Anything else,
 * such as a FIFO or "/dev/stdout", is written to, never replaced: a FIFO
 * needs its reader open before the call (without one the call fails at
 * once), and the call waits at most 5 s for the reader to take the report.
 * A read-only file is not written.
 * CVL_HARDWARE_INFO_NOT_LOADED before gathering has ended (whatever the
 * path), CVL_NULL_ARGUMENT for NULL, CVL_HARDWARE_REPORT_WRITE_FAILED when
 * the report cannot be written whole (a warning names the path and the
 * reason), else CVL_SUCCESS. */
CVL_API cvl_error_code cvl_dump_device_info_to_file(char const* path);

/* The device identifier, also stored as the device_id setting: read from the
 * product folder, else derived from the machine and saved there (both only
 * while the main modules run). When none can be had, an engine name other
 * than "" and "default" hands the job to `generator` (may be NULL). The empty
 * text when no identifier results; the device_id setting is then left as it
 * was. Safe from any thread; the text is the calling thread's own copy and
 * stays valid until that thread calls again and gets another identifier, or
 * ends. */
CVL_API char const* cvl_generate_device_id(char const* engine_name, cvl_device_id_generator generator);

/* The library's version text. */
CVL_API char const* cvl_info_get_version(void);

#endif
