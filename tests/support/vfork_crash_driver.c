/* A game host whose vfork children crash in its memory, for the crash
 * handler's tests. A child made with vfork runs in its parent's memory until
 * its exec: a fault there goes through the parent's crash handler, its
 * records of crashes under way and its crash-dump lock. The host loads
 * libcorvelin-core, sets the crash folder and a few additional-information
 * fields, installs the crash handler and plays the scenario:
 *
 *   vfork_crash_driver together <dump folder> <side-file folder or -> <own or hook> <children>
 *       that many host threads vfork at once, and each child faults before
 *       its exec; the host says how each child ended ("driver child signal
 *       11") and quits with status 0 ("driver quits").
 *   vfork_crash_driver killed <dump folder> <side-file folder or -> <own or hook> <then> <when>
 *       a vfork child faults and is killed (SIGKILL) in the middle of its
 *       crash. <when>: "helper", as its thread stopper's helper starts (a
 *       seccomp filter holds the helper's first prctl until the child is
 *       dead; the driver then says whether the helper "ended with its
 *       child" within a second or "outlived its child"), or a number of
 *       microseconds after the child started. <then>: "parent", the child
 *       is left unreaped and the host's main thread faults; "reuse", the
 *       child is reaped and a new vfork child, given the killed child's id,
 *       faults, then the host quits with status 0 (status 77 where the id
 *       cannot be handed out again: that takes root).
 *
 * "own": the library's own handler; "hook": the host's crash hook calls
 * cvl_handle_crash, then lets the fault end the child. Every library log
 * line goes to standard output as "log <flag> <text>", and the driver's own
 * findings as "driver ..." lines; before its main thread faults the driver
 * says whether another process still shares its memory. Hosts in other
 * surroundings, each by an environment variable set to 1:
 *   CRASH_DRIVER_REFUSE_KCMP        kcmp fails with EPERM, as under a
 *                                   container's default seccomp profile
 *                                   for a process without CAP_SYS_PTRACE
 *   CRASH_DRIVER_OWN_PID_NAMESPACE  the scenario runs in a pid namespace
 *                                   and a /proc of its own, as pid 2 under
 *                                   a reaper, so that the ids it hands out
 *                                   again are no other process's; the
 *                                   driver ends as the scenario did (status
 *                                   77 where no namespace can be made) */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/kcmp.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "corvelin/corvelin_core.h"
#include "host_output.h"
#include "idle_threads.h"
#include "own_pid_namespace.h"
#include "seccomp_filter.h"
#include "task_state.h"

static int* volatile unmapped_address = (int*)(uintptr_t)16;

static void on_log(cvl_log_severity severity, char const* message) {
    char line[1024];
    snprintf(line, sizeof line, "log %d %s\n", (int)severity, message);
    say(line);
}

/* The store is not instrumented: vfork children fault at once, each on a
 * thread's stack and under its sanitizer state, and a thread sanitizer would
 * take their stores for threads racing. */
__attribute__((noinline)) static void fault_here(void) {
    __asm__ volatile("movl $42, (%0)" : : "r"(unmapped_address) : "memory");
}

/* The host's own crash hook: the library writes the files, the host then
 * lets the fault end the process. */
static void host_crash_hook(int signal, siginfo_t* info, void* context) {
    say(cvl_handle_crash(signal, info, (ucontext_t*)context) ? "driver handled 1\n" : "driver handled 0\n");
    struct sigaction fallback = {.sa_handler = SIG_DFL};
    sigaction(signal, &fallback, NULL);
}

static void install_host_hook(void) {
    struct sigaction hook = {.sa_sigaction = host_crash_hook, .sa_flags = SA_SIGINFO | SA_ONSTACK};
    sigaction(SIGSEGV, &hook, NULL);
}

/* ---- surroundings ---- */

/* As a container's default seccomp profile does for a process without
 * CAP_SYS_PTRACE: kcmp fails with EPERM from here on, in this process and in
 * every process it makes. */
static void refuse_kcmp(void) {
    refuse_system_call(__NR_kcmp, EPERM);
    if (syscall(SYS_kcmp, getpid(), getpid(), KCMP_VM, 0, 0) < 0 && errno == EPERM) {
        say("driver kcmp refused\n");
    }
}

/* "driver child signal <n>" or "driver child status <n>". */
static void report_child_end(pid_t child) {
    int status = 0;
    char line[64];
    if (waitpid(child, &status, 0) != child) {
        say("driver child lost\n");
        return;
    }
    snprintf(line, sizeof line, WIFSIGNALED(status) ? "driver child signal %d\n" : "driver child status %d\n",
             WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    say(line);
}

/* Whether another process shares this memory, as the kernel compares
 * address spaces: "driver another process shares this memory: <pid>". */
static void report_sharers(void) {
    DIR* const processes = opendir("/proc");
    int found = 0;
    for (struct dirent* entry; processes != NULL && (entry = readdir(processes)) != NULL;) {
        pid_t const other = (pid_t)atoi(entry->d_name);
        if (other > 0 && other != getpid() && syscall(SYS_kcmp, getpid(), other, KCMP_VM, 0, 0) == 0) {
            char line[80];
            snprintf(line, sizeof line, "driver another process shares this memory: %d\n", (int)other);
            say(line);
            found = 1;
        }
    }
    if (processes != NULL) {
        closedir(processes);
    }
    if (!found) {
        say("driver no other process shares this memory\n");
    }
}

/* ---- vfork children ---- */

/* The last vfork child's id, which the child itself stores as it starts. */
static volatile int vfork_child_id = 0;

/* A child made with vfork runs in this process's memory, on the calling
 * thread's stack, until its exec; this one faults before it. The parent
 * goes on once the child has ended. The system calls are raw, as the thread
 * sanitizer turns vfork() into a fork, and the child's store is not
 * instrumented: the child is no thread the sanitizer knows. */
static pid_t vfork_child_that_faults(void) {
    long child;
    __asm__ volatile("syscall" : "=a"(child) : "a"(SYS_vfork) : "rcx", "r11", "memory");
    if (child == 0) {
        long own_id;
        __asm__ volatile("syscall" : "=a"(own_id) : "a"(SYS_getpid) : "rcx", "r11", "memory");
        __asm__ volatile("movl %k1, %0" : "=m"(vfork_child_id) : "r"(own_id) : "memory");
        fault_here();
    }
    return (pid_t)child;
}

/* ---- together: vfork children crash at once ---- */

static pthread_barrier_t all_ready;

static void* vfork_when_all_are_ready(void* unused) {
    (void)unused;
    pthread_barrier_wait(&all_ready);
    report_child_end(vfork_child_that_faults());
    return NULL;
}

static int children_crash_together(int count) {
    start_idle_threads(2);
    pthread_t threads[64];
    count = count < 1 ? 1 : count > 64 ? 64 : count;
    pthread_barrier_init(&all_ready, NULL, (unsigned)count);
    for (int i = 0; i < count; ++i) {
        pthread_create(&threads[i], NULL, vfork_when_all_are_ready, NULL);
    }
    for (int i = 0; i < count; ++i) {
        pthread_join(threads[i], NULL);
    }
    say("driver quits\n");
    return 0;
}

/* ---- killed: a vfork child killed in the middle of its crash ---- */

/* Holds the calling thread's and its future tasks' prctl(PR_SET_PDEATHSIG),
 * the first step of the crash path's thread stopper helper, until the
 * listener answers; -1 when the kernel has no such filters. */
static int hold_helpers_at_start(void) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_PDEATHSIG, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return install_seccomp_filter(filter, sizeof filter / sizeof filter[0], SECCOMP_FILTER_FLAG_NEW_LISTENER);
}

/* Whether the process still runs: listed, neither a zombie nor on its way
 * out. */
static int still_runs(pid_t process) {
    char const state = task_state(process, process);
    return state != 0 && state != 'Z' && state != 'X';
}

static int helper_listener = -1;
static atomic_int child_killed = 0;
/* Set once the killed child's helper has been looked at, or at once where
 * it is not held. */
static atomic_int helper_checked = 0;

static void kill_child_and_await_its_end(pid_t child) {
    kill(child, SIGKILL);
    siginfo_t ended;
    while (waitid(P_PID, (id_t)child, &ended, WEXITED | WNOWAIT | __WALL) < 0 && errno == EINTR) {
    }
    atomic_store(&child_killed, 1);
}

/* Answers the held prctl calls: the first helper's once its crashing child
 * has been killed; every later one at once. */
static void* answer_held_helpers(void* unused) {
    (void)unused;
    for (int answered = 0;; ++answered) {
        struct seccomp_notif request;
        memset(&request, 0, sizeof request);
        if (ioctl(helper_listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
            if (errno == EINTR || errno == ENOENT) {
                continue;
            }
            say("driver cannot hold the helper\n");
            return NULL;
        }
        if (answered == 0) {
            kill_child_and_await_its_end((pid_t)vfork_child_id);
        }
        struct seccomp_notif_resp response = {.id = request.id, .flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE};
        ioctl(helper_listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
        if (answered == 0) {
            /* A helper left running waits 2 s or more for a go-ahead, or
             * holds the threads it stopped 5 s. */
            int waited = 0;
            for (; waited < 1000 && still_runs((pid_t)request.pid); waited += 10) {
                usleep(10000);
            }
            say(waited < 1000 ? "driver helper ended with its child\n" : "driver helper outlived its child\n");
            atomic_store(&helper_checked, 1);
        }
    }
    return NULL;
}

static struct timespec const kill_poll = {.tv_sec = 0, .tv_nsec = 20000};

static void* kill_child_after(void* microseconds) {
    while (vfork_child_id == 0) {
        nanosleep(&kill_poll, NULL);
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long long const delay_ns = (long long)(intptr_t)microseconds * 1000;
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) >= delay_ns) {
            break;
        }
    }
    kill_child_and_await_its_end((pid_t)vfork_child_id);
    return NULL;
}

/* The thread that vforks the child that is killed; for "reuse" it reaps it.
 * The child's id once it has ended. */
static atomic_int reuse = 0;
static atomic_int killed_child = 0;

static void* vfork_the_child_to_kill(void* unused) {
    (void)unused;
    pid_t const killed = vfork_child_that_faults();
    /* For "parent" it is left unreaped, as a parent thread that has yet to
     * wait leaves it. */
    if (atomic_load(&reuse)) {
        waitpid(killed, NULL, __WALL);
    }
    atomic_store(&killed_child, (int)killed);
    /* Its stack is never handed to another thread. */
    for (;;) {
        pause();
    }
    return NULL;
}

/* A new vfork child, given the killed child's id, faults: on a thread of its
 * own, whose stack the killed child never ran on (an address sanitizer's
 * marks of the killed child's frames stay there). 0 once it ended with that
 * id, 77 when the id went elsewhere. */
static void* vfork_with_the_killed_childs_id(void* unused) {
    (void)unused;
    pid_t const killed = (pid_t)atomic_load(&killed_child);
    if (!hand_out_next(killed)) {
        return (void*)(intptr_t)77;
    }
    vfork_child_id = 0;
    say("driver a child with the killed child's id faults\n");
    pid_t const again = vfork_child_that_faults();
    report_child_end(again);
    return (void*)(intptr_t)(again == killed ? 0 : 77);
}

static int kill_child_mid_crash(char const* then, char const* when) {
    start_idle_threads(2);
    atomic_store(&reuse, strcmp(then, "reuse") == 0);
    pthread_t thread;
    if (strcmp(when, "helper") == 0) {
        helper_listener = hold_helpers_at_start();
        if (helper_listener < 0) {
            say("driver cannot hold the helper: no seccomp listener\n");
            return 77;
        }
        pthread_create(&thread, NULL, answer_held_helpers, NULL);
    } else {
        atomic_store(&helper_checked, 1);
        pthread_create(&thread, NULL, kill_child_after, (void*)(intptr_t)atoll(when));
    }
    pthread_t vforking;
    pthread_create(&vforking, NULL, vfork_the_child_to_kill, NULL);
    while (atomic_load(&killed_child) == 0) {
        usleep(1000);
    }
    if (atomic_load(&reuse)) {
        while (!atomic_load(&child_killed) || !atomic_load(&helper_checked)) {
            usleep(1000);
        }
        /* A later clock tick than the killed child's start, as a process
         * given its id has, unless within the same 10 ms. */
        usleep(30000);
        void* outcome = NULL;
        pthread_t again;
        pthread_create(&again, NULL, vfork_with_the_killed_childs_id, NULL);
        pthread_join(again, &outcome);
        if (outcome != NULL) {
            say("driver cannot hand the id out again\n");
            return 77;
        }
        say("driver quits\n");
        return 0;
    }
    while (!atomic_load(&child_killed) || !atomic_load(&helper_checked)) {
        usleep(1000);
    }
    usleep(20000);
    report_sharers();
    say("driver parent faults\n");
    fault_here();
    say("driver survived\n");
    return 3;
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr,
                "usage: %s together <dump folder> <side-file folder or -> <own or hook> <children>\n"
                "       %s killed <dump folder> <side-file folder or -> <own or hook> <parent or reuse> "
                "<helper or microseconds>\n",
                argv[0], argv[0]);
        return 2;
    }
    char const* const scenario = argv[1];
    char const* const dump_folder = argv[2];
    char const* const side_folder = argv[3];
    char const* const path = argv[4];
    if (getenv("CRASH_DRIVER_OWN_PID_NAMESPACE") != NULL) {
        enter_own_pid_namespace();
    }
    if (getenv("CRASH_DRIVER_REFUSE_KCMP") != NULL) {
        refuse_kcmp();
    }
    cvl_set_log_callback(on_log);
    cvl_set_log_severity(CVL_LOG_DEBUG);
    cvl_initiate_main_modules(4);
    if (strcmp(side_folder, "-") != 0) {
        cvl_config_set_crash_folder(side_folder);
    }
    cvl_update_additional_info("map", "Harbour");
    cvl_init_crash_handler(dump_folder);
    if (strcmp(path, "hook") == 0) {
        install_host_hook();
    }
    if (strcmp(scenario, "together") == 0) {
        return children_crash_together(atoi(argv[5]));
    }
    if (strcmp(scenario, "killed") == 0 && argc > 6) {
        return kill_child_mid_crash(argv[5], argv[6]);
    }
    fprintf(stderr, "%s: unknown scenario %s\n", argv[0], scenario);
    return 2;
}
