/* Demo step: update the backend's record of this device (keyed by the
 * device identifier) from the gathered device facts. */
#include <stdio.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

enum { answer_budget_ms = 5000 };

int demo_user_device(void) {
    unsigned const mark = demo_log_mark();
    printf("  device %s\n", cvl_config_get_device_id());
    if (!demo_call("cvl_update_user_device_info()", cvl_update_user_device_info())) {
        return 0;
    }
    char line[512];
    int const answer = demo_wait_for_log(mark, "Successfully update user device", "Failed to update user device",
                                         answer_budget_ms, line, sizeof line);
    printf("  answer: %s\n", answer == 0 ? "none in time" : line);
    return answer == 1;
}
