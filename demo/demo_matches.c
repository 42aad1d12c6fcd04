/* Demo step: as a dedicated server, a match is created, and this session
 * begins and ends its part in it. */
#include <stdio.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

enum { answer_budget_ms = 5000 };

static int answered = 0;
static int answer_ok = 0;
static char match_id[128] = "";

static void on_match_created(bool ok, char const* error_text, char const* id) {
    answered = 1;
    answer_ok = ok;
    snprintf(match_id, sizeof match_id, "%s", id);
    printf("    match created: %s%s\n", ok ? "match " : "failed, ", ok ? id : error_text);
}

static void on_match_session(bool ok, char const* error_text) {
    answered = 1;
    answer_ok = ok;
    printf("    match session: %s%s\n", ok ? "ok" : "failed, ", ok ? "" : error_text);
}

/* Sends one match request and ticks until its callback has run. */
static int request(char const* call, cvl_error_code code) {
    answered = 0;
    answer_ok = 0;
    return demo_call(call, code) && demo_tick_until(&answered, answer_budget_ms) && answer_ok;
}

int demo_matches(void) {
    int ok = demo_call("cvl_config_set_is_running_as_server(true)", cvl_config_set_is_running_as_server(true));
    ok &= request("cvl_create_match(\"harbour-match-42\", \"ranked\")",
                  cvl_create_match("harbour-match-42", "ranked", on_match_created));
    ok &= request("cvl_begin_match_session(match)", cvl_begin_match_session(match_id, on_match_session));
    ok &= request("cvl_end_match_session(match)", cvl_end_match_session(match_id, on_match_session));
    return ok;
}
