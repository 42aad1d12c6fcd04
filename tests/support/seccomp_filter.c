/*
 * Installs classic BPF seccomp filters on the calling thread and on the tasks it starts
 * afterwards. refuse_system_call builds one that fails a single call number with a chosen errno.
 */
#define _GNU_SOURCE
#include "seccomp_filter.h"

#include <stddef.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int install_seccomp_filter(struct sock_filter* filter, unsigned short length, unsigned flags) {
    struct sock_fprog program = {.len = length, .filter = filter};
    /* no_new_privs lets a process without CAP_SYS_ADMIN install a filter. */
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    return (int)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
}

void refuse_system_call(unsigned number, int error) {
    /* The filter loads the call number. On a match it falls through to the errno return; otherwise
       it skips one instruction to allow. The errno is masked to SECCOMP_RET_DATA. */
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((unsigned)error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    /* The seccomp answer is discarded. */
    install_seccomp_filter(filter, sizeof filter / sizeof filter[0], 0);
}
