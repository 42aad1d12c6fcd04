/* Demo step: profile the session for one upload. The library uploads every
 * 10 seconds, so the step plays a game's frame loop (a frame report and a
 * tick every 16 ms) until the first upload has been answered. */
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"

enum { frame_pause_ms = 16, profiling_budget_ms = 14000 };

static cvl_log_callback host_log = NULL;
/* The log callback also runs on library threads. */
static atomic_int upload_answered = 0;
static atomic_int upload_accepted = 0;

/* The upload's outcome is a verbose line: watch for it, show everything. */
static void on_profiling_log(cvl_log_severity severity, char const* message) {
    if (strstr(message, "successfully sent profiling data") != NULL) {
        atomic_store(&upload_accepted, 1);
        atomic_store(&upload_answered, 1);
    } else if (strstr(message, "profiling data didn't get sent") != NULL) {
        atomic_store(&upload_answered, 1);
    }
    host_log(severity, message);
}

int demo_profiling(cvl_log_callback host_callback, cvl_log_severity host_level) {
    int ok = 1;
    cvl_error_code code = cvl_initiate_main_modules(4);
    printf("%-56s -> %d\n", "cvl_initiate_main_modules(Vulkan)", (int)code);
    ok &= code == 0;

    host_log = host_callback;
    cvl_set_log_callback(on_profiling_log);
    cvl_set_log_severity(CVL_LOG_VERBOSE);
    code = cvl_start_profiling();
    printf("%-56s -> %d\n", "cvl_start_profiling()", (int)code);
    ok &= code == 0;

    struct timespec const pause = {0, frame_pause_ms * 1000000L};
    int frames = 0;
    for (int waited = 0; ok && !atomic_load(&upload_answered) && waited < profiling_budget_ms;
         waited += frame_pause_ms) {
        /* A game at about 60 frames a second, its frame times varying a little. */
        float const frame_seconds = 0.0160f + 0.0005f * (float)(frames % 4);
        cvl_update_profiling_basic_data(frame_seconds, 0.0090f, 0.0110f);
        ++frames;
        cvl_tick();
        nanosleep(&pause, NULL);
    }
    printf("  %d frames reported, the first upload %s\n", frames,
           atomic_load(&upload_accepted)   ? "was accepted"
           : atomic_load(&upload_answered) ? "was refused"
                                           : "got no answer in time");

    code = cvl_stop_profiling();
    printf("%-56s -> %d\n", "cvl_stop_profiling()", (int)code);
    ok &= code == 0;
    cvl_set_log_severity(host_level);
    cvl_set_log_callback(host_log);
    cvl_shutdown_main_modules();
    printf("%-56s -> done\n", "cvl_shutdown_main_modules()");
    return ok && atomic_load(&upload_accepted);
}
