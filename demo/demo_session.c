/* Demo step: create a telemetry session, so the later updates and log
 * uploads name a session the backend knows. */
#include <stdio.h>
#include <time.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"

enum { session_tick_budget_ms = 10000, session_tick_pause_ms = 10 };

static int session_answered = 0;
static int session_created = 0;

static void on_playtest(char const* playtest_id) { printf("  playtest of this session: %s\n", playtest_id); }

static void on_session(cvl_callback_http_response const* response, char const* session_id, char const* profile_id) {
    session_answered = 1;
    session_created = response->success;
    printf("  session answer: http %d, trace %s\n  session %s, profile %s\n", (int)response->http_status,
           response->trace_id, session_id, profile_id);
}

int demo_start_session(void) {
    cvl_error_code const code = cvl_start_new_session(on_session, on_playtest);
    printf("%-56s -> %d\n", "cvl_start_new_session()", (int)code);
    if (code != 0) {
        return 0;
    }
    struct timespec const pause = {0, session_tick_pause_ms * 1000000L};
    for (int waited = 0; !session_answered && waited < session_tick_budget_ms; waited += session_tick_pause_ms) {
        cvl_tick();
        nanosleep(&pause, NULL);
    }
    printf("%-56s -> \"%s\"\n", "cvl_get_session_id()", cvl_get_session_id());
    return session_created;
}
