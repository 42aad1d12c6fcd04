/* Demo step: the player's account on an external platform. The library
 * creates the session anew with it; once the backend has answered, the new
 * session is current (and profiling follows it). */
#include <stdio.h>
#include <string.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

enum { answer_budget_ms = 5000 };

int demo_platform_account(void) {
    char previous_session[128];
    snprintf(previous_session, sizeof previous_session, "%s", cvl_get_session_id());
    unsigned const mark = demo_log_mark();
    bool const not_sent = cvl_set_thirdparty_account("steam", "76561197960287930", "Harbour Tester", "");
    printf("  %-58s -> %s\n", "cvl_set_thirdparty_account(\"steam\", ...)", not_sent ? "true (not sent)" : "false (sent)");
    if (not_sent) {
        return 0;
    }
    char line[512];
    int const answer = demo_wait_for_log(mark, "Updating current session with thirdparty",
                                         "Failed to update current session with thirdparty", answer_budget_ms, line,
                                         sizeof line);
    int const replaced = strcmp(previous_session, cvl_get_session_id()) != 0;
    printf("  answer: %s\n", answer == 0 ? "none in time" : answer == 1 ? "created" : line);
    printf("  session %s -> %s (%s)\n", previous_session, cvl_get_session_id(),
           replaced ? "the new one is current" : "unchanged");
    return answer == 1 && replaced;
}
