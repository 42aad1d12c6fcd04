/* A task's state as the system lists it. */
#ifndef CORVELIN_TEST_TASK_STATE_H
#define CORVELIN_TEST_TASK_STATE_H

#include <sys/types.h>

/* The state letter of `thread` of `process` ('R', 'S', 'Z', ...), or 0 where
 * it is not listed. */
char task_state(pid_t process, pid_t thread);

#endif
