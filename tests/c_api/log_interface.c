/* The public header is plain C: this host compiles as C11 and drives the
 * logging interface through the shared library. */
#include <stdio.h>

#include "corvelin/corvelin_core.h"

static void sink(cvl_log_severity severity, char const* message) {
    (void)severity;
    (void)message;
}

int main(void) {
    if (cvl_set_log_severity(CVL_LOG_INFO) != 0) {
        fprintf(stderr, "cvl_set_log_severity failed\n");
        return 1;
    }
    if (cvl_set_log_callback(sink) != 0 || cvl_set_log_callback(NULL) != 0) {
        fprintf(stderr, "cvl_set_log_callback failed\n");
        return 1;
    }
    if (cvl_set_log_severity((cvl_log_severity)0) != 0) {
        return 1;
    }
    puts("C interface ok");
    return 0;
}
