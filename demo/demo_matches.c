/* Demo step: a dedicated server's match (create, begin, end), the hitch
 * configuration, the device record and an external platform account. Runs
 * once the session and its playtest are known. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"

enum { answer_budget_ms = 5000, answer_pause_ms = 10, quiet_ticks = 20 };

static int answered = 0;
static int answer_ok = 0;
static char match_id[128] = "";

static void on_match_created(bool ok, char const* error_text, char const* id) {
    answered = 1;
    answer_ok = ok;
    snprintf(match_id, sizeof match_id, "%s", id);
    printf("  match created: %s, match %s%s%s\n", ok ? "ok" : "failed", id, ok ? "" : ", error ", error_text);
}

static void on_match_session(bool ok, char const* error_text) {
    answered = 1;
    answer_ok = ok;
    printf("  match session: %s%s%s\n", ok ? "ok" : "failed", ok ? "" : ", error ", error_text);
}

static void on_hitch_config(cvl_callback_http_response const* response, bool enabled, uint32_t min_fps,
                            uint32_t min_duration_ms) {
    answered = 1;
    answer_ok = response->success;
    printf("  hitch configuration: http %d, reporter %s, min fps %u, min duration %u ms\n",
           (int)response->http_status, enabled ? "on" : "off", (unsigned)min_fps, (unsigned)min_duration_ms);
}

static void pause_a_tick(void) {
    struct timespec const pause = {0, answer_pause_ms * 1000000L};
    nanosleep(&pause, NULL);
}

/* Ticks until a callback of this step has answered. */
static int tick_until_answered(void) {
    answered = 0;
    answer_ok = 0;
    for (int waited = 0; !answered && waited < answer_budget_ms; waited += answer_pause_ms) {
        cvl_tick();
        pause_a_tick();
    }
    return answered && answer_ok;
}

/* For requests whose outcome only the log callback reports: ticks until
 * nothing more is queued for a while. */
static void tick_until_quiet(void) {
    int quiet = 0;
    for (int waited = 0; quiet < quiet_ticks && waited < answer_budget_ms; waited += answer_pause_ms) {
        quiet = cvl_tick() == 13 ? quiet + 1 : 0;
        pause_a_tick();
    }
}

static int step(char const* what, cvl_error_code code) {
    printf("%-56s -> %d\n", what, (int)code);
    return code == 0 && tick_until_answered();
}

int demo_matches(void) {
    int ok = 1;
    printf("\nmatches, hitch configuration, device and account\n");
    cvl_config_set_is_running_as_server(true);
    ok &= step("cvl_create_match()", cvl_create_match("harbour-match-42", "ranked", on_match_created));
    ok &= step("cvl_begin_match_session()", cvl_begin_match_session(match_id, on_match_session));
    ok &= step("cvl_end_match_session()", cvl_end_match_session(match_id, on_match_session));
    ok &= step("cvl_fetch_hitch_config()", cvl_fetch_hitch_config(on_hitch_config));

    /* Its outcome reaches the log callback only; without a device
     * identifier the backend has no record to update and answers 404. */
    printf("%-56s -> %d\n", "cvl_update_user_device_info()", (int)cvl_update_user_device_info());
    tick_until_quiet();

    char previous_session[128];
    snprintf(previous_session, sizeof previous_session, "%s", cvl_get_session_id());
    bool const not_sent = cvl_set_thirdparty_account("steam", "76561197960287930", "Harbour Tester", "");
    printf("%-56s -> %s\n", "cvl_set_thirdparty_account(steam)", not_sent ? "true (not sent)" : "false (sent)");
    tick_until_quiet();
    int const replaced = strcmp(previous_session, cvl_get_session_id()) != 0;
    printf("  session with the steam account: %s (%s)\n", cvl_get_session_id(),
           replaced ? "replaces the earlier one" : "unchanged");
    return ok && !not_sent && replaced;
}
