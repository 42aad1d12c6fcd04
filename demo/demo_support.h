/* What the demo steps share: printing a call and its answer, playing the
 * game's frame loop while the backend answers, and watching the library's
 * log lines for outcomes that only the log callback reports. */
#ifndef CORVELIN_DEMO_SUPPORT_H
#define CORVELIN_DEMO_SUPPORT_H

#include <stddef.h>

#include "corvelin/corvelin_core.h"

/* The backend base URL given on the command line. */
void demo_set_backend_url(char const* url);
char const* demo_backend_url(void);

/* Prints "  <call> -> <code>" and answers whether the code is 0. */
int demo_call(char const* call, cvl_error_code code);

void demo_pause_ms(int milliseconds);

/* Plays frames (one cvl_tick every 10 ms) until *done is non-zero or the
 * budget has passed; answers *done. */
int demo_tick_until(int const* done, int budget_ms);

/* The log callback the host installs: prints lines of info and above, and
 * keeps every line for demo_wait_for_log. Runs on any thread. */
void demo_library_log(cvl_log_severity severity, char const* message);

/* The number of log lines received so far; a step takes it before it acts. */
unsigned demo_log_mark(void);

/* Answers 1 when a log line received after mark contains first, 2 when one
 * contains second (which may be NULL), else 0; the matching line is copied
 * into line. */
int demo_find_log(unsigned mark, char const* first, char const* second, char* line, size_t line_size);

/* demo_find_log, ticking every 10 ms until a line is found or the budget
 * has passed. */
int demo_wait_for_log(unsigned mark, char const* first, char const* second, int budget_ms, char* line,
                      size_t line_size);

#endif
