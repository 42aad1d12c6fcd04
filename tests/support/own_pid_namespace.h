/* A test host that hands process ids out itself, through ns_last_pid, in a
 * pid namespace of its own where it alone does: without racing the tests
 * that run side by side, an id the host frees can be handed to a process of
 * its own again. */
#ifndef CORVELIN_TEST_OWN_PID_NAMESPACE_H
#define CORVELIN_TEST_OWN_PID_NAMESPACE_H

#include <sys/types.h>

/* Call it first in main, before any thread starts. Returns in the process
 * that goes on, the namespace's second (pid 2), which sees the namespace's
 * own /proc in a mount namespace of its own; the first (pid 1) reaps every
 * process of the namespace, and the calling process, outside it, ends once
 * they all have, as the one that went on ended. Where no namespace can be
 * made (EPERM without CAP_SYS_ADMIN), or its /proc cannot be mounted, the
 * calling process says why ("driver cannot make a pid namespace: ...") and
 * ends with status 77, a test's skip. Every process of the namespace ends
 * with the calling process. */
void enter_own_pid_namespace(void);

/* Makes `wanted` the next id the kernel hands out in the caller's pid
 * namespace, by writing the one before it as the last one handed out (root
 * only, or the namespace's owner); 0 when that cannot be. */
int hand_out_next(pid_t wanted);

#endif
