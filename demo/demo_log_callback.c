/* Demo step: the game's log sink. Every severity is delivered, so the steps
 * can watch for outcomes; lines of info and above are printed. */
#include <stdio.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

int demo_log_callback(void) {
    int ok = demo_call("cvl_set_log_callback(demo_library_log)", cvl_set_log_callback(demo_library_log));
    ok &= demo_call("cvl_set_log_severity(CVL_LOG_VERBOSE)", cvl_set_log_severity(CVL_LOG_VERBOSE));
    printf("  from here on the library's lines of info and above appear as \"library [...]\"\n");
    return ok;
}
