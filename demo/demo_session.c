/* Demo step: create a telemetry session and show the web configuration the
 * backend answered with, as the library applied it to the settings. */
#include <stdio.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

/* Milliseconds given to demo_tick_until for the session answer, twice the 5000 that the other
   steps allow. */
enum { session_budget_ms = 10000 };

/* Set by on_session. session_answered ends the wait, and session_created is what the step returns. */
static int session_answered = 0;
static int session_created = 0;

/* Runs inside cvl_start_new_session, before it returns. */
static void on_playtest(char const* playtest_id) { printf("  playtest callback: %s\n", playtest_id); }

/* Runs inside cvl_tick once the web configuration has been applied. */
static void on_session(cvl_callback_http_response const* response, char const* session_id, char const* profile_id) {
    session_answered = 1;
    /* A failed answer still ends the wait, so the step reports failure instead of running out its
       budget. */
    session_created = response->success;
    printf("  session callback: http %d (%s), trace %s\n", (int)response->http_status,
           response->success ? "created" : "failed", response->trace_id);
    printf("  session %s, profile %s\n", session_id, profile_id);
}

static char const* on_off(bool value) { return value ? "on" : "off"; }

int demo_session(void) {
    if (!demo_call("cvl_start_new_session(on_session, on_playtest)", cvl_start_new_session(on_session, on_playtest))) {
        return 0;
    }
    /* The return value is not used, because session_answered, checked just below, says the same
       thing. */
    demo_tick_until(&session_answered, session_budget_ms);
    if (!session_answered) {
        printf("  no answer from the backend in time\n");
        return 0;
    }
    printf("  %-58s -> \"%s\"\n", "cvl_get_session_id()", cvl_get_session_id());
    /* These are read only after on_session has run, so they show the settings as the backend's
       answer left them. */
    printf("  web configuration: crash reporter %s, hardware report %s, basic profiling %s (cpu %s, gpu %s, "
           "memory %s)\n",
           on_off(cvl_config_get_enable_crash_reporter()), on_off(cvl_config_get_store_dxdiag()),
           on_off(cvl_config_get_enable_basic_profiling()), on_off(cvl_config_get_enable_cpu_profiling()),
           on_off(cvl_config_get_enable_gpu_profiling()), on_off(cvl_config_get_enable_memory_profiling()));
    printf("  web configuration: recorder %u fps, %u kps, %u s, subtitle \"%s\"; hitch reporter %s (%u fps, %u ms)\n",
           (unsigned)cvl_config_get_fps(), (unsigned)cvl_config_get_kps(), (unsigned)cvl_config_get_total_second(),
           cvl_config_get_subtitle_type(), on_off(cvl_config_get_enable_hitch_reporter()),
           (unsigned)cvl_config_get_hitch_min_fps(), (unsigned)cvl_config_get_hitch_min_duration_ms());
    /* The step passes only when the response reported success and the library holds a non-empty
       session id. */
    return session_created && cvl_get_session_id()[0] != '\0';
}
