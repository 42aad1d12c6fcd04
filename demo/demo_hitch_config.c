/* Demo step: fetch the hitch-reporter configuration, which the library also
 * keeps in the settings. */
#include <stdio.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

enum { answer_budget_ms = 5000 };

/* answered ends the demo_tick_until wait, and fetched keeps the response's success flag, which is
   the result of the step. */
static int answered = 0;
static int fetched = 0;

static void on_hitch_config(cvl_callback_http_response const* response, bool enabled, uint32_t min_fps,
                            uint32_t min_duration_ms) {
    answered = 1;
    /* Records that the answer arrived and whether the request succeeded; a failed fetch still ends
       the wait. */
    fetched = response->success;
    printf("  hitch callback: http %d, reporter %s, below %u fps for at least %u ms\n", (int)response->http_status,
           enabled ? "on" : "off", (unsigned)min_fps, (unsigned)min_duration_ms);
}

int demo_hitch_config(void) {
    /* A refused call, or no answer within 5000 ms, fails the step before the settings are read. */
    if (!demo_call("cvl_fetch_hitch_config(on_hitch_config)", cvl_fetch_hitch_config(on_hitch_config)) ||
        !demo_tick_until(&answered, answer_budget_ms)) {
        return 0;
    }
    /* Read only after the callback has run, so these settings show the fetched configuration. */
    printf("  settings now: reporter %s, %u fps, %u ms\n", cvl_config_get_enable_hitch_reporter() ? "on" : "off",
           (unsigned)cvl_config_get_hitch_min_fps(), (unsigned)cvl_config_get_hitch_min_duration_ms());
    return fetched;
}
