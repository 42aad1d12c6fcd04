/* A C host ticks before the base modules exist: nothing is queued anywhere,
 * and the answers say which module is missing. */
#include <stdio.h>

#include "corvelin/corvelin_core.h"

int main(void) {
    cvl_callback_http_response record = {204, true, ""};
    if (cvl_tick() != CVL_MISSING_CALLBACK_QUEUE) {
        fprintf(stderr, "cvl_tick before start-up should answer 9\n");
        return 1;
    }
    if (cvl_clear_pending_tasks() != CVL_MISSING_PENDING_REQUEST_POOL) {
        fprintf(stderr, "cvl_clear_pending_tasks before start-up should answer 11\n");
        return 1;
    }
    printf("C tick interface ok (%d)\n", record.http_status);
    return 0;
}
