#define _GNU_SOURCE
#include "own_pid_namespace.h"

#include "host_output.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

/* Ends the calling process as a process that ended with `status` did. */
static void end_as(int status) {
    if (WIFSIGNALED(status)) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = SIG_DFL;
        sigaction(WTERMSIG(status), &action, NULL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, WTERMSIG(status));
        sigprocmask(SIG_UNBLOCK, &only, NULL);
        raise(WTERMSIG(status));
        _exit(128 + WTERMSIG(status));
    }
    _exit(WEXITSTATUS(status));
}

/* The namespace's first process. No signal without a handler reaches it, so
 * it cannot end as the host did: it hands the host's status on through the
 * pipe. */
static void reap_everything(pid_t host, int status_pipe) {
    int host_status = 0;
    for (;;) {
        int status = 0;
        pid_t const ended = waitpid(-1, &status, 0);
        if (ended == host) {
            host_status = status;
        } else if (ended < 0 && errno != EINTR) {
            break;
        }
    }
    ssize_t const written = write(status_pipe, &host_status, sizeof host_status);
    _exit(written == (ssize_t)sizeof host_status ? 0 : 1);
}

static void could_not_enter(char const* why) {
    char line[160];
    snprintf(line, sizeof line, "driver cannot make a pid namespace: %s: %s\n", why, strerror(errno));
    say(line);
    _exit(77);
}

void enter_own_pid_namespace(void) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        could_not_enter("unshare");
    }
    /* The namespace's /proc goes over the system's in this mount namespace
     * only: under the system's, the ids of the namespace name other
     * processes. */
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
        could_not_enter("private mounts");
    }
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        could_not_enter("pipe");
    }
    pid_t const reaper = fork();
    if (reaper < 0) {
        could_not_enter("fork");
    }
    if (reaper > 0) {
        close(status_pipe[1]);
        int host_status = 0;
        ssize_t const got = read(status_pipe[0], &host_status, sizeof host_status);
        int reaper_status = 0;
        waitpid(reaper, &reaper_status, 0);
        /* Without the host's status, the reaper's own tells why. */
        end_as(got == (ssize_t)sizeof host_status ? host_status : reaper_status);
    }
    /* Killed with the calling process; the kernel then kills the rest. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(status_pipe[0]);
    /* Mounted from the namespace's first process: a /proc shows the pid
     * namespace of the process that mounts it. */
    if (mount("proc", "/proc", "proc", 0, NULL) != 0) {
        close(status_pipe[1]);
        could_not_enter("its /proc");
    }
    pid_t const host = fork();
    if (host < 0) {
        _exit(1);
    }
    if (host > 0) {
        reap_everything(host, status_pipe[1]);
    }
    close(status_pipe[1]);
}

int hand_out_next(pid_t wanted) {
    int const fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[16];
    int const size = snprintf(text, sizeof text, "%d", (int)wanted - 1);
    int const written = (int)write(fd, text, (size_t)size) == size;
    close(fd);
    return written;
}
