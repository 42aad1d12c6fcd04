/*
 * Helpers shared by the demo steps: print each call's code, run cvl_tick every 10 ms while
 * waiting, and keep the latest 256 library log lines in a ring so a step can wait for an outcome
 * only the log reports. A step takes demo_log_mark before it acts, then calls demo_wait_for_log
 * with that mark.
 */
#include "demo_support.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* The pause of both waiting loops; a 5000 ms budget gives at most 500 ticks. */
enum { tick_pause_ms = 10, kept_lines = 256, kept_line_size = 512 };

static char const* backend_url = "";

/* The latest log lines, line n in slot n % kept_lines. */
static pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;
static char kept[kept_lines][kept_line_size];
/* Counts every line ever received, not just the kept ones; slot received % kept_lines takes the
   next line. */
static unsigned received = 0;

void demo_set_backend_url(char const* url) { backend_url = url; }

char const* demo_backend_url(void) { return backend_url; }

int demo_call(char const* call, cvl_error_code code) {
    printf("  %-58s -> %d\n", call, (int)code);
    return code == 0;
}

void demo_pause_ms(int milliseconds) {
    /* Splits milliseconds into seconds and nanoseconds, e.g. 1500 gives {1, 500000000}, keeping
       nanoseconds below one second as nanosleep requires. */
    struct timespec const pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

int demo_tick_until(int const* done, int budget_ms) {
    for (int waited = 0; !*done && waited < budget_ms; waited += tick_pause_ms) {
        cvl_tick();
        demo_pause_ms(tick_pause_ms);
    }
    return *done;
}

static char const* severity_name(cvl_log_severity severity) {
    switch (severity) {
    case CVL_LOG_ERROR:
        return "error";
    case CVL_LOG_WARNING:
        return "warning";
    case CVL_LOG_INFO:
        return "info";
    default:
        return "verbose";
    }
}

void demo_library_log(cvl_log_severity severity, char const* message) {
    pthread_mutex_lock(&log_mutex);
    /* Messages longer than 511 characters are cut short. */
    snprintf(kept[received % kept_lines], kept_line_size, "%s", message);
    ++received;
    if (severity == CVL_LOG_ERROR || severity == CVL_LOG_WARNING || severity == CVL_LOG_INFO) {
        printf("    library [%s] %s\n", severity_name(severity), message);
    }
    pthread_mutex_unlock(&log_mutex);
}

unsigned demo_log_mark(void) {
    pthread_mutex_lock(&log_mutex);
    unsigned const mark = received;
    pthread_mutex_unlock(&log_mutex);
    return mark;
}

int demo_find_log(unsigned mark, char const* first, char const* second, char* line, size_t line_size) {
    int found = 0;
    pthread_mutex_lock(&log_mutex);
    /* Lines older than this were overwritten: with 300 received, oldest is 44, so a mark of 10
       starts the scan at 44. */
    unsigned const oldest = received > kept_lines ? received - kept_lines : 0;
    for (unsigned n = mark > oldest ? mark : oldest; found == 0 && n < received; ++n) {
        char const* text = kept[n % kept_lines];
        /* A line holding first answers 1 even if it also holds second; the scan stops at the first
           matching line. */
        found = strstr(text, first) != NULL ? 1 : second != NULL && strstr(text, second) != NULL ? 2 : 0;
        if (found != 0 && line != NULL && line_size > 0) {
            snprintf(line, line_size, "%s", text);
        }
    }
    pthread_mutex_unlock(&log_mutex);
    return found;
}

int demo_wait_for_log(unsigned mark, char const* first, char const* second, int budget_ms, char* line,
                      size_t line_size) {
    /* Checks once before ticking, so a line already received is found with no pause. */
    int found = demo_find_log(mark, first, second, line, line_size);
    for (int waited = 0; found == 0 && waited < budget_ms; waited += tick_pause_ms) {
        cvl_tick();
        demo_pause_ms(tick_pause_ms);
        found = demo_find_log(mark, first, second, line, line_size);
    }
    return found;
}
