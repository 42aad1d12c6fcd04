/* A minimal game host: it drives libcorvelin-core only through its public C
 * interface, the way an engine plug-in does. */
#include <stdio.h>

#include "corvelin/corvelin_core.h"

static int lines_received = 0;

static void on_log(cvl_log_severity severity, char const* message) {
    ++lines_received;
    printf("  [library log, severity %d] %s\n", (int)severity, message);
}

int main(void) {
    printf("corvelin-core demo host\n");
    if (cvl_set_log_callback(on_log) != 0 || cvl_set_log_severity(CVL_LOG_VERBOSE) != 0) {
        fprintf(stderr, "could not install the log callback\n");
        return 1;
    }
    printf("log callback installed, level verbose\n");
    printf("demo finished: %d library log lines received\n", lines_received);
    return 0;
}
