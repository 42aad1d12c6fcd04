/* Steps of the demo host, one file each, in the order a game runs them.
 * Each prints what it did and returns 1 when it went as expected. */
#ifndef CORVELIN_DEMO_STEPS_H
#define CORVELIN_DEMO_STEPS_H

/* Sets the backend, the game's identity, the API key and the playtest, and
 * validates them. */
int demo_settings(void);

/* Starts the base modules (HTTP worker, log streamer), then the main modules
 * (diagnostics) for a Vulkan game. */
int demo_modules(void);

/* Installs the host's log callback. */
int demo_log_callback(void);

/* Gathers the device facts and shows the five host facts. */
int demo_device_info(void);

/* Derives the device identifier, with the game's own generator for a
 * machine that has no machine identifier, and says where it came from. */
int demo_device_id(void);

/* Creates a telemetry session and shows the web configuration it brought. */
int demo_session(void);

/* Shows that the session joined the playtest, then streams a few game log
 * lines and uploads them. */
int demo_playtest_logs(void);

/* Attaches the game's own user and session identifiers to the session. */
int demo_external_ids(void);

/* Profiles the session until its first upload has been answered. */
int demo_profiling(void);

/* Updates the backend's record of this device. */
int demo_user_device(void);

/* Fetches the hitch-reporter configuration. */
int demo_hitch_config(void);

/* Creates the session anew with an external platform account. */
int demo_platform_account(void);

/* As a dedicated server: creates, begins and ends a match. */
int demo_matches(void);

/* Shuts the main modules, then the base modules, down. */
int demo_shutdown(void);

/* Crashes a child copy of the demo host that has the crash handler
 * installed, then shows the files it left and what minidump_stackwalk reads
 * in the dump. */
int demo_crash(void);

#endif
