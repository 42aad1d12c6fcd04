/* A test host that runs in a pid namespace of its own, where it alone hands
 * ids out: ns_last_pid there says which id the next process gets, without
 * racing the tests that run side by side, and an id the host frees can be
 * handed to a process of its own again. */
#ifndef CORVELIN_TEST_OWN_PID_NAMESPACE_H
#define CORVELIN_TEST_OWN_PID_NAMESPACE_H

/* Call it first in main, before any thread starts. Returns 0 in the process
 * that goes on, the namespace's second (pid 2); its first (pid 1) reaps every
 * process of the namespace, and the calling process, outside it, ends once
 * they all have, as the one that went on ended. Returns the error number,
 * in the calling process, where no namespace can be made (EPERM without
 * CAP_SYS_ADMIN). Every process of the namespace ends with the calling
 * process. */
int enter_own_pid_namespace(void);

#endif
