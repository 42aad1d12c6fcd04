/* The public header is plain C: this host compiles as C11 and drives the
 * logging interface through the shared library. Checking an empty
 * configuration logs one error line per missing setting, which is what the
 * host's callback should (or should not) see. */
#include <stdio.h>
#include <string.h>

#include "corvelin/corvelin_core.h"

static int lines;
static int bad_lines;

static void sink(cvl_log_severity severity, char const* message) {
    ++lines;
    if (severity != CVL_LOG_ERROR || message == NULL || message[0] == '\0' || strstr(message, "CorvelinCore") != NULL) {
        ++bad_lines;
    }
}

static int lines_seen_for(cvl_log_severity level, cvl_log_callback callback) {
    lines = 0;
    bad_lines = 0;
    if (cvl_set_log_callback(callback) != 0 || cvl_set_log_severity(level) != 0) {
        fprintf(stderr, "the log setters must answer 0\n");
        return -1;
    }
    cvl_validate_config();
    return bad_lines == 0 ? lines : -1;
}

int main(void) {
    if (lines_seen_for((cvl_log_severity)0, sink) != 0) {
        fprintf(stderr, "a level of 0 must deliver nothing\n");
        return 1;
    }
    if (lines_seen_for(CVL_LOG_ERROR, sink) <= 0 || lines_seen_for(CVL_LOG_WARNING, sink) <= 0) {
        fprintf(stderr, "error lines must reach the callback whole, flagged as errors\n");
        return 1;
    }
    if (lines_seen_for(CVL_LOG_DEBUG, NULL) != 0) {
        fprintf(stderr, "a cleared callback must receive nothing\n");
        return 1;
    }
    cvl_set_log_severity((cvl_log_severity)0);
    puts("C log interface ok");
    return 0;
}
