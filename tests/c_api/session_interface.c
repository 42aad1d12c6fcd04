/* A C host starts a session before the base modules exist: nothing can be
 * sent, yet a playtest identifier already set is reported during the call. */
#include <stdio.h>
#include <string.h>

#include "corvelin/corvelin_core.h"

static char reported[64];

static void on_playtest(char const* playtest_id) { snprintf(reported, sizeof reported, "%s", playtest_id); }

static void on_session(cvl_callback_http_response const* response, char const* session_id, char const* profile_id) {
    (void)response;
    (void)session_id;
    (void)profile_id;
    fprintf(stderr, "no session answer can come without the base modules\n");
}

int main(void) {
    cvl_session_callback const session_callback = on_session;
    cvl_config_set_playtest_id("pt-c");
    if (cvl_start_new_session(session_callback, on_playtest) != CVL_MISSING_PENDING_REQUEST_POOL ||
        strcmp(reported, "pt-c") != 0) {
        fprintf(stderr, "cvl_start_new_session before start-up should answer 11 and report the playtest\n");
        return 1;
    }
    if (cvl_start_new_session_on_editor(NULL, NULL) != CVL_MISSING_PENDING_REQUEST_POOL ||
        strcmp(cvl_get_session_id(), "") != 0) {
        fprintf(stderr, "no session should exist\n");
        return 1;
    }
    printf("C session interface ok\n");
    return 0;
}
