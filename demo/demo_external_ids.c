/* Demo step: the game's own user and play-session identifiers, attached to
 * the session. Their answers reach the host through the log callback. */
#include <stdio.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

enum { answer_budget_ms = 5000 };

/* Sends one update and waits for its answer line. */
static int attach(char const* call, cvl_error_code code, char const* accepted, char const* refused) {
    unsigned const mark = demo_log_mark();
    if (!demo_call(call, code)) {
        return 0;
    }
    char line[512];
    int const answer = demo_wait_for_log(mark, accepted, refused, answer_budget_ms, line, sizeof line);
    printf("    answer: %s\n", answer == 0 ? "none in time" : line);
    return answer == 1;
}

int demo_external_ids(void) {
    int ok = attach("cvl_update_existing_session_with_external_user_id(steam:...)",
                    cvl_update_existing_session_with_external_user_id("steam:76561197960287930"),
                    "updated with external user id", "Failed updating session");
    ok &= attach("cvl_update_existing_session_with_external_session_id(lobby)",
                 cvl_update_existing_session_with_external_session_id("lobby-7f3a"),
                 "updated with external session id", "Failed updating session");
    cvl_error_code const refused = cvl_update_existing_session_with_external_user_id(NULL);
    printf("  %-58s -> %d (refused, nothing sent)\n", "cvl_update_existing_session_with_external_user_id(NULL)",
           (int)refused);
    return ok && refused != 0;
}
