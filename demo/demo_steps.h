/* Steps of the demo host, one file each. Each returns 1 when it went as
 * expected. */
#ifndef CORVELIN_DEMO_STEPS_H
#define CORVELIN_DEMO_STEPS_H

#include "corvelin/corvelin_core.h"

/* Starts the main modules, gathers the device facts, prints them with the
 * device identifier, and shuts the main modules down. */
int demo_device_info(void);

/* Creates a telemetry session with the backend and ticks until it has
 * answered. */
int demo_start_session(void);

/* Starts the main modules, profiles the session until its first upload has
 * been answered (about 10 seconds), and shuts the main modules down. The
 * host's log callback and level are set again at the end. */
int demo_profiling(cvl_log_callback host_callback, cvl_log_severity host_level);

/* Crashes a child copy of the demo host that has the crash handler
 * installed, then shows the files it left and what minidump_stackwalk reads
 * in the dump. */
int demo_crash(void);

/* As a dedicated server: creates, begins and ends a match, fetches the hitch
 * configuration, updates the device record and attaches a platform account
 * to a new session, printing each outcome. Needs the session and its
 * playtest. */
int demo_matches(void);

#endif
