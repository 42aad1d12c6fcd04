/* A sandbox's answers to system calls, for the test hosts: a seccomp filter
 * over this thread and every task it starts from then on. */
#ifndef CORVELIN_TEST_SECCOMP_FILTER_H
#define CORVELIN_TEST_SECCOMP_FILTER_H

#include <linux/filter.h>

/* Returns what the seccomp system call answers; `flags` as it takes them
 * (SECCOMP_FILTER_FLAG_NEW_LISTENER answers a listener's descriptor). */
int install_seccomp_filter(struct sock_filter* filter, unsigned short length, unsigned flags);

/* The system call `number` fails with `error` from here on. */
void refuse_system_call(unsigned number, int error);

#endif
