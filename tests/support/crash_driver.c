/* A game host that crashes on purpose, for the crash handler's tests and
 * benchmark. It loads libcorvelin-core, sets the crash folder and a few
 * additional-information fields, installs the crash handler and faults as
 * the scenario says:
 *
 *   crash_driver <scenario> <dump folder> <side-file folder or -> [argument...]
 *   crash_driver secrets <dump folder> <side-file folder> <api key> <base URL> [proxy [second api key]]
 *   crash_driver keyed-hook <dump folder> <side-file folder> <api key> <set or off>
 *   crash_driver host-signal-stack <dump folder> <side-file folder> [hook]
 *   crash_driver being-set <dump folder> - <key12, key20 or proxy> <seed> <proxy port>
 *
 * Every library log line goes to standard output as "log <flag> <text>", and
 * the driver's own findings as "driver ..." lines. With the environment
 * variable CRASH_DRIVER_FILE_SIZE_LIMIT the process may write no file larger
 * than that many bytes (RLIMIT_FSIZE); with CRASH_DRIVER_NO_ASLR set it runs
 * without address space randomisation, so two runs put everything at the
 * same addresses. Machines that take from the crash path what it usually
 * has, each by an environment variable set to 1 (or a number):
 *   CRASH_DRIVER_REFUSE_MEMORY_READS  process_vm_readv fails with EPERM, as
 *                                     under a container's seccomp profile;
 *                                     "every": so does rt_sigprocmask given
 *                                     no valid way, which tells readable
 *                                     memory apart
 *   CRASH_DRIVER_FREE_DESCRIPTORS     the descriptor table is full but for
 *                                     that many slots when the fault comes
 *   CRASH_DRIVER_HIDE_PROC            no /proc (exits 77 where a private
 *                                     mount namespace cannot be had)
 *   CRASH_DRIVER_NO_TMPFILE           every file must have a name, as on a
 *                                     file system without unnamed files
 *   CRASH_DRIVER_NO_THREADS           in the locked-sink scenario, no
 *                                     thread can be started before its fault
 * and a host whose log callback calls exit(0) at the crash's last line, by
 * CRASH_DRIVER_EXIT_IN_LOG. Hosts that meet the crash in other ways:
 *   CRASH_DRIVER_THREAD_IN_LOG        the log callback starts a thread at the
 *                                     crash's last line, which prints its
 *                                     signal mask and, once the host goes
 *                                     on, faults
 *   CRASH_DRIVER_TRAP_SYSCALL         a seccomp filter traps that system
 *                                     call (process_vm_readv or clone) to
 *                                     the host's SIGSYS handler, which
 *                                     answers EPERM, as sandboxes do
 *   CRASH_DRIVER_EXIT_ON_SIGTERM      the host's SIGTERM handler calls
 *                                     exit(0)
 *   CRASH_DRIVER_OWN_PID_NAMESPACE    the host runs in a pid namespace and
 *                                     a /proc of its own (exits 77 where
 *                                     none can be made) */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <dirent.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "corvelin/corvelin_core.h"
#include "after_every_finalizer.h"
#include "host_output.h"
#include "idle_threads.h"
#include "own_pid_namespace.h"
#include "seccomp_filter.h"
#include "task_state.h"

static volatile int fault_in_log_callback = 0;
/* A log sink that allocates past the per-thread cache, and one that holds
 * its own mutex while it works. */
static volatile int allocate_in_log_callback = 0;
static volatile int lock_in_log_callback = 0;
static pthread_mutex_t log_sink_mutex = PTHREAD_MUTEX_INITIALIZER;
static void* volatile log_sink_block;
/* The quit-while-dumping scenario's main thread, quitting, and its log
 * callback, which waits for that at the crash's last line. */
static atomic_int main_thread_quitting = 0;
static volatile int log_callback_awaits_quit = 0;
static volatile int log_callback_lingers_after_quit = 0;
/* Read through a volatile pointer, so the compiler keeps the faulting store. */
static int* volatile unmapped_address = (int*)(uintptr_t)16;

/* "driver <name>_ns <monotonic time>" */
static void print_time(char const* name) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    snprintf(line, sizeof line, "driver %s_ns %lld\n", name, (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    say(line);
}

/* "driver <name> mask <hex>": the signals the calling thread holds, one
 * bit per signal, as the kernel keeps them. */
static void print_mask(char const* name) {
    unsigned long long held = 0;
    syscall(SYS_rt_sigprocmask, SIG_BLOCK, NULL, &held, sizeof held);
    char line[96];
    snprintf(line, sizeof line, "driver %s mask %llx\n", name, held);
    say(line);
}

/* The thread the log callback starts at the crash's last line; it faults
 * once the host has gone on. */
static atomic_int callback_thread_started = 0;
static atomic_int callback_thread_ready = 0;
static atomic_int callback_thread_may_fault = 0;

static void fault_here(void);
static void fork_during_log_line(void);

static void* report_mask_then_fault(void* unused) {
    (void)unused;
    print_mask("callback thread");
    atomic_store(&callback_thread_ready, 1);
    while (!atomic_load(&callback_thread_may_fault)) {
        usleep(1000);
    }
    fault_here();
    return NULL;
}

static void start_thread_from_log_callback(void) {
    if (atomic_exchange(&callback_thread_started, 1)) {
        return;
    }
    pthread_t thread;
    if (pthread_create(&thread, NULL, report_mask_then_fault, NULL) != 0) {
        say("driver no callback thread\n");
        return;
    }
    for (int i = 0; i < 1000 && !atomic_load(&callback_thread_ready); ++i) {
        usleep(1000);
    }
}

/* A host's own small signal stack on its main thread, set before the crash
 * handler is installed, filled with a pattern so that what the crash path
 * touches of it can be counted. */
enum { host_signal_stack_size = 8 * 1024 };
static unsigned char host_signal_stack[host_signal_stack_size] __attribute__((aligned(16)));
static unsigned char const untouched = 0xa5;
/* Of the stack, the kernel's signal frame, measured beforehand. */
static size_t kernel_signal_frame = 0;
static volatile int measure_host_signal_stack = 0;

static unsigned char* current_stack_pointer(void) {
    unsigned char* sp;
    __asm__ volatile("movq %%rsp, %0" : "=r"(sp));
    return sp;
}

static unsigned char* lowest_touched(void) {
    unsigned char* at = host_signal_stack;
    while (at < host_signal_stack + host_signal_stack_size && *at == untouched) {
        ++at;
    }
    return at;
}

/* "driver crash path stack <bytes>": how far below `entry` the stack was
 * touched. */
static void print_stack_used(unsigned char const* entry) {
    char line[64];
    snprintf(line, sizeof line, "driver crash path stack %ld\n", (long)(entry - lowest_touched()));
    say(line);
}

static void on_log(cvl_log_severity severity, char const* message) {
    if (lock_in_log_callback) {
        pthread_mutex_lock(&log_sink_mutex);
    }
    if (fault_in_log_callback) {
        *unmapped_address = 1;
    }
    if (allocate_in_log_callback) {
        log_sink_block = malloc(2048);
        free(log_sink_block);
    }
    char flag[16];
    snprintf(flag, sizeof flag, "log %d ", (int)severity);
    say(flag);
    say(message);
    say("\n");
    /* The crash's last line: the dump is written and renamed. */
    if (strncmp(message, "dumping callback", 16) == 0) {
        print_time("dump_done");
        if (getenv("CRASH_DRIVER_EXIT_IN_LOG") != NULL) {
            say("driver exits\n");
            exit(0);
        }
        if (getenv("CRASH_DRIVER_THREAD_IN_LOG") != NULL) {
            start_thread_from_log_callback();
        }
        fork_during_log_line();
        for (int i = 0; i < 1000 && log_callback_awaits_quit && !atomic_load(&main_thread_quitting); ++i) {
            usleep(1000);
        }
        /* A report returns at once: it lingers, so that exit meets it. */
        if (log_callback_lingers_after_quit) {
            usleep(300000);
        }
        if (measure_host_signal_stack == 1) {
            print_stack_used(host_signal_stack + host_signal_stack_size - kernel_signal_frame);
        }
    }
    if (lock_in_log_callback) {
        pthread_mutex_unlock(&log_sink_mutex);
    }
}

/* Opens descriptors until the table is full, then closes as many as are
 * to stay free. */
static void fill_descriptor_table(int left_free) {
    int last[8];
    int count = 0;
    for (;;) {
        int const fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            break;
        }
        last[count++ % 8] = fd;
    }
    for (int i = 0; i < left_free && i < count && i < 8; ++i) {
        close(last[(count - 1 - i) % 8]);
    }
    char line[64];
    snprintf(line, sizeof line, "driver descriptors free %d\n", left_free < count ? left_free : count);
    say(line);
}

__attribute__((noinline)) static void fault_here(void) {
    char const* const free_descriptors = getenv("CRASH_DRIVER_FREE_DESCRIPTORS");
    if (free_descriptors != NULL) {
        fill_descriptor_table(atoi(free_descriptors));
    }
    *unmapped_address = 42;
}

__attribute__((noinline)) static int recurse_forever(int depth) {
    volatile char pad[512];
    pad[0] = (char)depth;
    if (depth < 0) {
        return 0;
    }
    return recurse_forever(depth + 1) + pad[0];
}

static void* fault_on_worker(void* unused) {
    (void)unused;
    fault_here();
    return NULL;
}

static void print_fault_time(void) { print_time("fault"); }

static void install_host_hook(void);

/* True once the crash shows: its dump has its name, or a side file is
 * written. By name, so that no descriptor of the host's meets the crash
 * path's own (a thread sanitizer would see a race on the number). */
static int crash_shows(char const* dump_folder, char const* side_folder) {
    char path[4096];
    snprintf(path, sizeof path, "%s/UE4Minidump.dmp", dump_folder);
    if (access(path, F_OK) == 0) {
        return 1;
    }
    snprintf(path, sizeof path, "%s/additional_info.json", side_folder);
    return access(path, F_OK) == 0;
}

/* A report the host asks for, by the signal given, through its hook. */
static void* report_on_worker(void* signal) {
    pthread_kill(pthread_self(), (int)(intptr_t)signal);
    return NULL;
}

/* The game's main thread quits, as returning from main does, while a
 * worker's crash is being handled (through the host's hook, if asked; path
 * SIGUSR2 or SIGWINCH: a report by that signal, which returns): once
 * its first side file or its dump shows. The other threads are held while
 * the dump is written: the dump shows whole, and the log callback, given the
 * crash's last line, waits for the main thread to quit. */
static int quit_while_dumping(char const* dump_folder, char const* side_folder, char const* path) {
    log_callback_awaits_quit = 1;
    int const report = strcmp(path, "SIGUSR2") == 0 ? SIGUSR2 : strcmp(path, "SIGWINCH") == 0 ? SIGWINCH : 0;
    log_callback_lingers_after_quit = report != 0;
    if (strcmp(path, "hook") == 0 || report != 0) {
        install_host_hook();
    }
    pthread_t thread;
    pthread_create(&thread, NULL, report != 0 ? report_on_worker : fault_on_worker, (void*)(intptr_t)report);
    if (report != 0) {
        /* The report returns and the worker ends: no one joins it. */
        pthread_detach(thread);
    }
    for (;;) {
        if (crash_shows(dump_folder, side_folder)) {
            say("driver quits\n");
            atomic_store(&main_thread_quitting, 1);
            return 0;
        }
    }
}

/* Stamps the moment of the fault, for a test that times the crash alone. */
static void* stamp_and_fault_on_worker(void* unused) {
    (void)unused;
    print_fault_time();
    fault_here();
    return NULL;
}

/* A host gives its threads a signal stack, or an overflow has no room left
 * for any handler. */
static void* overflow_on_worker(void* unused) {
    (void)unused;
    stack_t stack = {.ss_sp = malloc(256 * 1024), .ss_size = 256 * 1024, .ss_flags = 0};
    sigaltstack(&stack, NULL);
    recurse_forever(0);
    return NULL;
}

/* Engines give their threads small signal stacks. */
static void* fault_on_small_signal_stack(void* unused) {
    (void)unused;
    size_t const size = 16 * 1024;
    stack_t stack = {.ss_sp = malloc(size), .ss_size = size, .ss_flags = 0};
    sigaltstack(&stack, NULL);
    fault_here();
    return NULL;
}

/* The handler's stack pointer on entry is the kernel frame's lowest word,
 * just below the context it hands over. */
static void note_kernel_frame(int signal, siginfo_t* info, void* context) {
    (void)signal;
    (void)info;
    kernel_signal_frame = (size_t)(host_signal_stack + host_signal_stack_size - ((unsigned char*)context - 8));
}

static void give_main_thread_small_signal_stack(void) {
    memset(host_signal_stack, untouched, sizeof host_signal_stack);
    stack_t const stack = {.ss_sp = host_signal_stack, .ss_size = host_signal_stack_size, .ss_flags = 0};
    sigaltstack(&stack, NULL);
    struct sigaction measure = {.sa_sigaction = note_kernel_frame, .sa_flags = SA_SIGINFO | SA_ONSTACK};
    sigaction(SIGUSR1, &measure, NULL);
    raise(SIGUSR1);
    memset(host_signal_stack, untouched, sizeof host_signal_stack);
    char line[64];
    snprintf(line, sizeof line, "driver kernel signal frame %zu\n", kernel_signal_frame);
    say(line);
    measure_host_signal_stack = 1;
}

/* Engines start helper threads on small stacks, with no signal stack. */
static void* fault_on_small_thread_stack(void* unused) {
    (void)unused;
    say("driver small thread started\n");
    fault_here();
    return NULL;
}

static pthread_barrier_t all_ready;

static void* fault_together(void* unused) {
    (void)unused;
    pthread_barrier_wait(&all_ready);
    fault_here();
    return NULL;
}

/* Held in vfork until its child ends, a thread cannot be stopped; the child
 * goes when the crash ends this process. The system call is raw, as the
 * thread sanitizer turns vfork() into a fork, and the child makes only
 * system calls, touching no stack it shares with the parent. */
static struct timespec const child_wait = {.tv_sec = 60, .tv_nsec = 0};

static void* hold_in_vfork(void* unused) {
    (void)unused;
    __asm__ volatile(
        "movl %[vfork], %%eax\n\t"
        "syscall\n\t"
        "testq %%rax, %%rax\n\t"
        "jnz 1f\n\t"
        "movl %[prctl], %%eax\n\t"
        "movl %[pdeathsig], %%edi\n\t"
        "movl %[sigkill], %%esi\n\t"
        "syscall\n\t"
        "movl %[nanosleep], %%eax\n\t"
        "movq %[wait], %%rdi\n\t"
        "xorl %%esi, %%esi\n\t"
        "syscall\n\t"
        "movl %[exit], %%eax\n\t"
        "xorl %%edi, %%edi\n\t"
        "syscall\n\t"
        "1:\n\t"
        :
        : [vfork] "i"(SYS_vfork), [prctl] "i"(SYS_prctl), [pdeathsig] "i"(PR_SET_PDEATHSIG), [sigkill] "i"(SIGKILL),
          [nanosleep] "i"(SYS_nanosleep), [wait] "r"(&child_wait), [exit] "i"(SYS_exit)
        : "rax", "rdi", "rsi", "rdx", "rcx", "r11", "memory");
    return NULL;
}

/* A game's heap: every page written, in small pages as a long-running
 * game's fragmented heap has them. */
static void touch_heap(size_t mebibytes) {
    if (mebibytes == 0) {
        return;
    }
    size_t const size = mebibytes << 20;
    char* heap = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (heap == MAP_FAILED) {
        say("driver no heap\n");
        exit(4);
    }
    madvise(heap, size, MADV_NOHUGEPAGE);
    for (size_t at = 0; at < size; at += 4096) {
        heap[at] = 1;
    }
}

/* Two keys the host sets by turns, each a heap copy of its own. */
static char* rotated_keys[2];

static void* rotate_key(void* unused) {
    (void)unused;
    for (unsigned turn = 0;; ++turn) {
        cvl_config_set_api_key(rotated_keys[turn % 2]);
        usleep(1000);
    }
    return NULL;
}

/* A host sending session updates as fast as it can, until the crash. */
static void* send_updates(void* unused) {
    (void)unused;
    for (;;) {
        cvl_update_existing_session_with_external_user_id("player-7");
        cvl_update_existing_session_with_external_session_id("match-42");
        usleep(2000);
    }
    return NULL;
}

/* The host's only copy of a secret: a heap buffer, wiped once the library
 * has it. The command-line copy is wiped too, so what a dump holds can only
 * be the library's. */
static void hand_over_secret(char* text, cvl_error_code (*setter)(char const*)) {
    size_t const size = strlen(text);
    char* const copy = malloc(size + 1);
    memcpy(copy, text, size + 1);
    explicit_bzero(text, size);
    setter(copy);
    explicit_bzero(copy, size);
    free(copy);
}

static cvl_error_code keep_nothing(char const* text) {
    (void)text;
    return 0;
}

static void start_threads(int count, void* (*body)(void*)) {
    for (int i = 0; i < count; ++i) {
        pthread_t thread;
        pthread_create(&thread, NULL, body, NULL);
    }
}

/* "driver register <name> <hex value>" for each general register the
 * crashed thread had, as the hook received them. */
static void print_registers(ucontext_t const* context) {
    static struct {
        char const* name;
        int index;
    } const registers[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},
                           {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},
                           {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
                           {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},
                           {"rip", REG_RIP}};
    for (size_t i = 0; i < sizeof registers / sizeof registers[0]; ++i) {
        char line[64];
        snprintf(line, sizeof line, "driver register %s 0x%llx\n", registers[i].name,
                 (unsigned long long)context->uc_mcontext.gregs[registers[i].index]);
        say(line);
    }
}

static volatile int linger_after_hook = 0;
/* A hook that hands the crash to the library at once. */
static volatile int quiet_hook = 0;
/* Set as the hook calls into the library. */
static atomic_int hook_calls_library = 0;

/* The host's own crash hook: the library writes the files, the host then
 * lets the fault end the process; lingering first, it says whether its hook
 * is still in place. SIGUSR2 and SIGWINCH are reports the host asks for: the
 * hook returns and the game goes on. */
static void host_crash_hook(int signal, siginfo_t* info, void* context) {
    if (signal == SIGUSR2) {
        print_mask("hook");
    } else if (context != NULL && !measure_host_signal_stack && !quiet_hook) {
        print_registers((ucontext_t const*)context);
    }
    unsigned char* entry = NULL;
    if (measure_host_signal_stack) {
        /* Only what the library touches counts: the rest is untouched again. */
        measure_host_signal_stack = 2;
        entry = current_stack_pointer();
        /* Byte by byte: a sanitizer's memset would take stack of its own. */
        for (unsigned char volatile* at = host_signal_stack; at < entry - 256; ++at) {
            *at = untouched;
        }
    }
    atomic_store(&hook_calls_library, 1);
    bool const handled = cvl_handle_crash(signal, info, (ucontext_t*)context);
    if (entry != NULL) {
        print_stack_used(entry);
    }
    say(handled ? "driver handled 1\n" : "driver handled 0\n");
    if (signal == SIGUSR2 || signal == SIGWINCH) {
        return;
    }
    if (linger_after_hook) {
        struct timespec const pause_time = {.tv_sec = 2, .tv_nsec = 500000000};
        nanosleep(&pause_time, NULL);
        struct sigaction current;
        sigaction(signal, NULL, &current);
        say(current.sa_sigaction == host_crash_hook ? "driver lingered, hook in place\n"
                                                    : "driver lingered, hook replaced\n");
    }
    struct sigaction fallback = {.sa_handler = SIG_DFL};
    sigaction(signal, &fallback, NULL);
}

static void install_host_hook(void) {
    struct sigaction hook = {.sa_sigaction = host_crash_hook, .sa_flags = SA_SIGINFO | SA_ONSTACK};
    sigaction(SIGSEGV, &hook, NULL);
    sigaction(SIGABRT, &hook, NULL);
    sigaction(SIGUSR2, &hook, NULL);
    sigaction(SIGWINCH, &hook, NULL);
}

/* A sandbox's answer to a system call its seccomp filter traps: the call
 * fails with EPERM and the thread goes on. */
static atomic_int trap_answered = 0;

static void answer_trapped_call(int signal, siginfo_t* info, void* context) {
    (void)signal;
    (void)info;
    ((ucontext_t*)context)->uc_mcontext.gregs[REG_RAX] = -EPERM;
    if (!atomic_exchange(&trap_answered, 1)) {
        say("driver trapped a call\n");
    }
}

static void trap_system_call(char const* name) {
    unsigned const number = strcmp(name, "clone") == 0 ? __NR_clone : __NR_process_vm_readv;
    struct sigaction answer = {.sa_sigaction = answer_trapped_call, .sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK};
    sigaction(SIGSYS, &answer, NULL);
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    install_seccomp_filter(filter, sizeof filter / sizeof filter[0], 0);
}

static void exit_on_sigterm(int signal) {
    (void)signal;
    say("driver exits on SIGTERM\n");
    exit(0);
}

/* As a sandbox does: ptrace fails with EPERM from here on, in this process
 * and in every process it clones. */
static void refuse_tracing(void) { refuse_system_call(__NR_ptrace, EPERM); }

/* As a container's seccomp profile does: process_vm_readv fails with EPERM
 * from here on, in this process and in every process it clones. */
static void refuse_memory_reads(int every_way) {
    unsigned char const probe_check = every_way ? 0 : 3;
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_process_vm_readv, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigprocmask, probe_check, 3),
        /* Skipped unless every way is refused: the first argument (its low
         * half) above SIG_SETMASK. */
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, SIG_SETMASK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    install_seccomp_filter(filter, sizeof filter / sizeof filter[0], 0);
    int value = 7;
    int copy = 0;
    struct iovec local = {&copy, sizeof copy};
    struct iovec remote = {&value, sizeof value};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) < 0 && errno == EPERM) {
        say("driver process_vm_readv refused\n");
    }
}

/* A private mount namespace with an empty tmpfs over /proc, for this thread
 * and what it starts: the threads the library starts later included. */
static void hide_proc(void) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, "size=16k,mode=0555") != 0) {
        char line[128];
        snprintf(line, sizeof line, "driver cannot hide /proc: %s\n", strerror(errno));
        say(line);
        exit(77);
    }
    if (access("/proc/self/maps", F_OK) != 0) {
        say("driver no /proc\n");
    }
}

/* As a file system without unnamed files (O_TMPFILE) answers. */
static void refuse_unnamed_files(void) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    install_seccomp_filter(filter, sizeof filter / sizeof filter[0], 0);
}

/* As a sandbox that caps the process's threads does: no thread can be
 * started from here on (processes still can). */
static void refuse_threads(void) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    install_seccomp_filter(filter, sizeof filter / sizeof filter[0], 0);
}

/* A child made with vfork runs in this process's memory until its exec; this
 * one faults before it. The parent goes on once the child has ended. The
 * system call is raw, as the thread sanitizer turns vfork() into a fork. */
static pid_t vfork_child_that_faults(void) {
    long child;
    __asm__ volatile("syscall" : "=a"(child) : "a"(SYS_vfork) : "rcx", "r11", "memory");
    if (child == 0) {
        fault_here();
    }
    return (pid_t)child;
}

/* ---- processes made from this one, and ids handed out again ---- */

/* Waits for the child, 8 s at most (the tests wait 10 s for the host), and
 * says how it ended: "driver child status <n>" or "driver child signal
 * <n>". */
static void report_child_end(pid_t child) {
    char line[64];
    for (int i = 0; i < 8000; ++i) {
        int status = 0;
        pid_t const ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            snprintf(line, sizeof line, WIFSIGNALED(status) ? "driver child signal %d\n" : "driver child status %d\n",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            say(line);
            return;
        }
        if (ended < 0) {
            say("driver child lost\n");
            return;
        }
        usleep(1000);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    say("driver child hung\n");
}

/* A host thread that got the id it was started for holds it, and faults
 * when told. Another process may take the id first (tests run side by side
 * hand ids out the same way): then it ends, and the next try waits a
 * moment of its own. */
static atomic_int id_holder = 0; /* its id, -1 when it got another one */
static atomic_int id_holder_may_fault = 0;

static void* hold_id(void* wanted) {
    if (gettid() != (pid_t)(intptr_t)wanted) {
        atomic_store(&id_holder, -1);
        return NULL;
    }
    atomic_store(&id_holder, (int)gettid());
    while (!atomic_load(&id_holder_may_fault)) {
        usleep(1000);
    }
    print_fault_time();
    fault_here();
    return NULL;
}

static int start_thread_with_id(pid_t wanted) {
    for (int attempt = 0; attempt < 1000; ++attempt, usleep((useconds_t)(rand() % 1000))) {
        atomic_store(&id_holder, 0);
        pthread_t thread;
        if (!hand_out_next(wanted) || pthread_create(&thread, NULL, hold_id, (void*)(intptr_t)wanted) != 0) {
            return 0;
        }
        while (atomic_load(&id_holder) == 0) {
            usleep(100);
        }
        if (atomic_load(&id_holder) == wanted) {
            return 1;
        }
        pthread_join(thread, NULL);
    }
    return 0;
}

/* A forked child given the id `wanted`, which faults; 0 when none got it. */
static pid_t fork_faulting_child_with_id(pid_t wanted) {
    for (int attempt = 0; attempt < 1000; ++attempt, usleep((useconds_t)(rand() % 1000))) {
        if (!hand_out_next(wanted)) {
            return 0;
        }
        pid_t const child = fork();
        if (child == 0) {
            if (getpid() != wanted) {
                _exit(0);
            }
            fault_here();
            _exit(3);
        }
        if (child == wanted) {
            return child;
        }
        waitpid(child, NULL, 0);
    }
    return 0;
}

/* The leak sanitizer's check at exit, which a forked child skips: the
 * parent's modules stay as they stand there, what they hold unfreed, and
 * the check could wait for an allocator lock that one of the parent's
 * threads held at the fork. */
static volatile int in_forked_child = 0;

int __lsan_is_turned_off(void);
int __lsan_is_turned_off(void) { return in_forked_child; }

/* The host forks with the base and main modules started (their threads
 * run), as a launcher whose exec
 * failed or a daemon does: the child quits by exit() or by returning from
 * main, each with a status of its own; the parent quits once it ended. */
static int forked_child_quits(char const* how) {
    cvl_initiate_base_modules();
    pid_t const child = fork();
    if (child == 0) {
        in_forked_child = 1;
        if (strcmp(how, "exit") == 0) {
            exit(127);
        }
        return 7;
    }
    report_child_end(child);
    say("driver quits\n");
    return 0;
}

/* The host that started the modules forks a child and quits; the child
 * forks a grandchild that the system gives the host's id (the driver runs
 * in a pid namespace of its own, CRASH_DRIVER_OWN_PID_NAMESPACE), which quits
 * by exit() or by returning from main ("exit" or "return"). The child says
 * how the grandchild ended. */
static int grandchild_with_owners_id_quits(char const* how) {
    cvl_initiate_base_modules();
    pid_t const owner = getpid();
    if (fork() != 0) {
        return 0;
    }
    in_forked_child = 1;
    while (getppid() == owner) {
        usleep(1000);
    }
    /* The id is free once the namespace's first process has reaped the host. */
    for (int attempt = 0; attempt < 1000 && hand_out_next(owner); ++attempt) {
        pid_t const grandchild = fork();
        if (grandchild == 0) {
            if (getpid() != owner) {
                _exit(0);
            }
            if (strcmp(how, "exit") == 0) {
                exit(127);
            }
            return 7;
        }
        if (grandchild == owner) {
            report_child_end(grandchild);
            _exit(0);
        }
        waitpid(grandchild, NULL, 0);
        usleep(1000);
    }
    say("driver cannot hand the id out again\n");
    _exit(0);
}

/* The host forks with the modules started (their threads run), as a daemon
 * that tidies up before it ends does. The child calls a shutdown, "base" or
 * "main", says what it answered, then quits by exit(), or faults ("fault");
 * the parent says how the child ended. */
static int forked_child_shuts_down(char const* which, char const* then) {
    cvl_initiate_base_modules();
    pid_t const child = fork();
    if (child == 0) {
        in_forked_child = 1;
        if (strcmp(which, "base") == 0) {
            char line[64];
            snprintf(line, sizeof line, "driver shutdown answered %d\n", (int)cvl_shutdown_base_modules());
            say(line);
        } else {
            cvl_shutdown_main_modules();
            say("driver shutdown returned\n");
        }
        if (strcmp(then, "fault") == 0) {
            fault_here();
        }
        exit(0);
    }
    report_child_end(child);
    say("driver quits\n");
    return 0;
}

/* A host thread forks while a report the host asked for runs: at the
 * report's last line, the log callback asks for the fork and waits for it.
 * The child faults; the parent says how it ended. */
static volatile int fork_at_last_line = 0;
static atomic_int fork_step = 0; /* 1 asked for, 2 done */

static void fork_during_log_line(void) {
    if (!fork_at_last_line || atomic_exchange(&fork_step, 1) != 0) {
        return;
    }
    for (int i = 0; i < 1000 && atomic_load(&fork_step) != 2; ++i) {
        usleep(1000);
    }
}

static void* fork_when_asked(void* unused) {
    (void)unused;
    while (atomic_load(&fork_step) != 1) {
        usleep(100);
    }
    pid_t const child = fork();
    if (child == 0) {
        fault_here();
        _exit(3);
    }
    atomic_store(&fork_step, 2);
    report_child_end(child);
    return NULL;
}

/* A game dies inside free, on a block freed twice: glibc aborts there with
 * the heap's lock held. The block is past the per-thread cache, and the one
 * after it keeps it from the top of the heap. */
static void double_free(void) {
    char* volatile block = malloc(4096);
    char* volatile after = malloc(64);
    free(block);
    print_time("fault");
    free(block);
    free(after);
}

static atomic_int gathered = 0;

static void on_device_info(void) {
    gathered = 1;
    say("driver gathered\n");
}

static void raise_signal(char const* name) {
    if (strcmp(name, "SIGABRT") == 0) {
        abort();
    } else if (strcmp(name, "SIGFPE") == 0) {
        /* In assembly: the compiler turns a division by a variable holding 1
         * into a comparison. */
        __asm__ volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
    } else if (strcmp(name, "SIGILL") == 0) {
        __asm__ volatile("ud2");
    } else if (strcmp(name, "SIGTRAP") == 0) {
        __asm__ volatile("int3");
    } else if (strcmp(name, "SIGBUS") == 0) {
        raise(SIGBUS);
    } else {
        fault_here();
    }
}

/* ---- being-set: a secret set again and again while the game faults ----
 *
 *   crash_driver being-set <dump folder> - <key12, key20 or proxy> <seed> <proxy port>
 *
 * A host thread sets ever new values of one secret as fast as it can (an
 * API key of 12 or 20 characters, or a proxy address with a user and a
 * %-escaped password) while the main thread faults after 300 ms. Value i
 * follows from the seed and i alone, so the test works out every value the
 * host set; the host builds each one byte at a time in a heap buffer, which
 * a dump does not hold, so any copy of it in a dump is one the library made.
 * Once the dump is written the crash hook prints "driver values set <n>, <m>
 * at the fault": values 0 to n cover every one set before the dump, the one
 * in progress included (the host thread goes on meanwhile). */

static char const being_set_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

static uint64_t being_set_mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

/* The character at `position` of value `index`, one of the base-62 digits
 * of a 64-bit mix for every ten positions; the test derives the same. */
static char being_set_char(uint64_t seed, uint64_t index, unsigned position) {
    uint64_t bits = being_set_mix(being_set_mix(seed) + index * 4 + position / 10);
    for (unsigned digit = 0; digit < position % 10; ++digit) {
        bits /= 62;
    }
    return being_set_alphabet[bits % 62];
}

static struct {
    uint64_t seed;
    int proxy;           /* else an API key */
    unsigned key_size;
    char const* proxy_tail; /* "@127.0.0.1:<port>" */
    atomic_ullong set;   /* values whose setter has returned */
} being_set;

static void append_derived(char volatile* to, size_t* at, uint64_t index, unsigned first, unsigned count) {
    for (unsigned position = first; position < first + count; ++position) {
        to[(*at)++] = being_set_char(being_set.seed, index, position);
    }
}

static void append_text(char volatile* to, size_t* at, char const* text) {
    for (; *text != '\0'; ++text) {
        to[(*at)++] = *text;
    }
}

/* Byte by byte through a volatile pointer: no whole copy of a value passes
 * through the host's own registers. A proxy is
 * "http://<8 characters>:<6>%21<6>@127.0.0.1:<port>". */
static void build_being_set_value(char volatile* value, uint64_t index) {
    size_t at = 0;
    if (being_set.proxy) {
        append_text(value, &at, "http://");
        append_derived(value, &at, index, 0, 8);
        append_text(value, &at, ":");
        append_derived(value, &at, index, 8, 6);
        append_text(value, &at, "%21");
        append_derived(value, &at, index, 14, 6);
        append_text(value, &at, being_set.proxy_tail);
    } else {
        append_derived(value, &at, index, 0, being_set.key_size);
    }
    value[at] = '\0';
}

static void* set_ever_new_values(void* unused) {
    (void)unused;
    char* const value = malloc(256);
    /* A first call may bind, lazily, symbols that the libraries under the
     * setter use (the driver itself binds at load); the resolver saves the
     * vector registers far down the stack, where no later call reaches: a
     * value without a secret goes first, so only the values that follow
     * count. */
    if (being_set.proxy) {
        cvl_set_http_proxy("http://user:pa%21ss@127.0.0.1:9");
    } else {
        cvl_config_set_api_key("none");
    }
    for (uint64_t index = 0;; ++index) {
        build_being_set_value(value, index);
        if (being_set.proxy) {
            cvl_set_http_proxy(value);
        } else {
            cvl_config_set_api_key(value);
        }
        atomic_store(&being_set.set, index + 1);
    }
    return NULL;
}

static void being_set_hook(int signal, siginfo_t* info, void* context) {
    unsigned long long const at_fault = atomic_load(&being_set.set);
    cvl_handle_crash(signal, info, (ucontext_t*)context);
    char line[96];
    snprintf(line, sizeof line, "driver values set %llu, %llu at the fault\n",
             (unsigned long long)atomic_load(&being_set.set), at_fault);
    say(line);
    struct sigaction fallback = {.sa_handler = SIG_DFL};
    sigaction(signal, &fallback, NULL);
}

static void set_values_until_the_fault(char const* kind, char const* seed, char const* proxy_port) {
    being_set.seed = strtoull(seed, NULL, 10);
    being_set.proxy = strcmp(kind, "proxy") == 0;
    being_set.key_size = strcmp(kind, "key20") == 0 ? 20 : 12;
    static char proxy_tail[64];
    snprintf(proxy_tail, sizeof proxy_tail, "@127.0.0.1:%s", proxy_port);
    being_set.proxy_tail = proxy_tail;
    /* Without the base modules a proxy is not stored. */
    cvl_initiate_base_modules();
    struct sigaction hook = {.sa_sigaction = being_set_hook, .sa_flags = SA_SIGINFO | SA_ONSTACK};
    sigaction(SIGSEGV, &hook, NULL);
    start_threads(1, set_ever_new_values);
    usleep(300000);
    fault_here();
}

/* The game's main thread returns from main as a worker crashes, `delay`
 * nanoseconds after the crash has begun: the kernel handed the worker's
 * fault to the library's handler, or the host's hook calls into the
 * library. */
static atomic_int faulting_worker = 0;

static void* announce_and_fault(void* unused) {
    (void)unused;
    atomic_store(&faulting_worker, (int)gettid());
    *unmapped_address = 42;
    return NULL;
}

/* Whether the thread holds SIGSEGV: it does from the moment the kernel
 * handed it the fault, as every handler of it does. */
static int holds_segv(int thread_id) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/status", thread_id);
    FILE* const status = fopen(path, "re");
    if (status == NULL) {
        return 0;
    }
    char line[256];
    unsigned long long held = 0;
    while (fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "SigBlk:", 7) == 0) {
            held = strtoull(line + 7, NULL, 16);
        }
    }
    fclose(status);
    return (held & (1ull << (SIGSEGV - 1))) != 0;
}

static int quit_as_worker_crashes(int through_hook, long long delay) {
    pthread_t thread;
    pthread_create(&thread, NULL, announce_and_fault, NULL);
    int worker = 0;
    while ((worker = atomic_load(&faulting_worker)) == 0) {
    }
    while (through_hook ? !atomic_load(&hook_calls_library) : !holds_segv(worker)) {
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) >= delay) {
            break;
        }
    }
    return 0;
}

/* The main thread ends (pthread_exit, as servers do) while the others go
 * on: it stays a zombie, the thread-group leader, until the process ends. A
 * worker faults once it is one ("driver main thread ended"). */
static int main_thread_ended(pid_t leader) { return task_state(leader, leader) == 'Z'; }

static void* fault_once_main_thread_ended(void* leader) {
    pid_t const process_id = (pid_t)(intptr_t)leader;
    for (int i = 0; i < 5000 && !main_thread_ended(process_id); ++i) {
        usleep(1000);
    }
    say(main_thread_ended(process_id) ? "driver main thread ended\n" : "driver main thread still running\n");
    print_fault_time();
    fault_here();
    return NULL;
}

/* Three idle threads and the worker outlive the main thread. */
static void end_main_thread_then_crash(void) {
    start_idle_threads(3);
    pthread_t thread;
    pthread_create(&thread, NULL, fault_once_main_thread_ended, (void*)(intptr_t)getpid());
    pthread_exit(NULL);
}

/* A host's exit handler registered before the library's: it runs after the
 * library's own exit handler and teardown, and lets exit go on once the
 * crash shows, its handling still under way, as a game's own teardown at
 * quit takes a while. In the crash-in-exit scenario it is what tells the
 * worker to fault; in crash-after-finalizers the same code runs after the
 * last of the library's code at exit. */
static atomic_int worker_may_fault = 0;
static char const* exit_dump_folder = NULL;
static char const* exit_side_folder = NULL;

static void* fault_when_told(void* unused) {
    (void)unused;
    while (!atomic_load(&worker_may_fault)) {
        usleep(100);
    }
    *unmapped_address = 42;
    return NULL;
}

static void crash_during_exit(void) {
    atomic_store(&worker_may_fault, 1);
    for (int i = 0; i < 2000 && !crash_shows(exit_dump_folder, exit_side_folder); ++i) {
        usleep(1000);
    }
    say("driver exit goes on\n");
}

/* A worker crashes in a crowd of 200 threads, one of which is held in
 * vfork: the stop waits for that one, with the others stopped, before the
 * dump is written. The main thread waits among them. */
static void crash_in_a_held_crowd(void) {
    start_idle_threads(200);
    pthread_t held;
    pthread_create(&held, NULL, hold_in_vfork, NULL);
    usleep(100000);
    pthread_t thread;
    pthread_create(&thread, NULL, stamp_and_fault_on_worker, NULL);
    pthread_join(thread, NULL);
}

/* Several of the game's threads call exit() at the moment a worker faults
 * (through the host's hook, if asked). POSIX leaves such an exit undefined;
 * glibc runs the exit handlers across the quitting threads, the library's
 * finalizer perhaps while another thread is still in its teardown. */
static atomic_int quitters_ready = 0;
static atomic_int quit_now = 0;

static void* quit_when_told(void* unused) {
    (void)unused;
    atomic_fetch_add(&quitters_ready, 1);
    while (!atomic_load(&quit_now)) {
    }
    exit(0);
}

static void* fault_as_threads_quit(void* unused) {
    (void)unused;
    atomic_fetch_add(&quitters_ready, 1);
    while (!atomic_load(&quit_now)) {
    }
    fault_here();
    return NULL;
}

static int threads_quit_as_worker_crashes(char const* path, int quitters) {
    if (strcmp(path, "hook") == 0) {
        quiet_hook = 1;
        install_host_hook();
    }
    start_threads(quitters, quit_when_told);
    start_threads(1, fault_as_threads_quit);
    while (atomic_load(&quitters_ready) < quitters + 1) {
        usleep(100);
    }
    atomic_store(&quit_now, 1);
    for (;;) {
        pause();
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s <scenario> <dump folder> <side-file folder or -> [argument...]\n", argv[0]);
        return 2;
    }
    char const* scenario = argv[1];
    char const* dump_folder = argv[2];
    char const* side_folder = argv[3];
    char const* argument = argc > 4 ? argv[4] : "";
    char const* second_argument = argc > 5 ? argv[5] : "0";

    if (getenv("CRASH_DRIVER_NO_ASLR") != NULL && (personality(0xffffffff) & ADDR_NO_RANDOMIZE) == 0) {
        /* The layout is chosen at exec. */
        if (personality(ADDR_NO_RANDOMIZE | (unsigned long)personality(0xffffffff)) != -1) {
            execv("/proc/self/exe", argv);
        }
        say("driver cannot turn off address randomisation\n");
        return 5;
    }
    if (getenv("CRASH_DRIVER_OWN_PID_NAMESPACE") != NULL) {
        enter_own_pid_namespace();
    }
    char const* const file_size_limit = getenv("CRASH_DRIVER_FILE_SIZE_LIMIT");
    if (file_size_limit != NULL) {
        struct rlimit const limit = {(rlim_t)atoll(file_size_limit), (rlim_t)atoll(file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (getenv("CRASH_DRIVER_HIDE_PROC") != NULL) {
        hide_proc();
    }
    char const* const refused_reads = getenv("CRASH_DRIVER_REFUSE_MEMORY_READS");
    if (refused_reads != NULL) {
        refuse_memory_reads(strcmp(refused_reads, "every") == 0);
    }
    if (getenv("CRASH_DRIVER_FREE_DESCRIPTORS") != NULL) {
        /* Filling a table of a million slots would take long. */
        struct rlimit const limit = {256, 256};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (getenv("CRASH_DRIVER_NO_TMPFILE") != NULL) {
        refuse_unnamed_files();
    }
    char const* const trapped_call = getenv("CRASH_DRIVER_TRAP_SYSCALL");
    if (trapped_call != NULL) {
        trap_system_call(trapped_call);
    }
    if (getenv("CRASH_DRIVER_EXIT_ON_SIGTERM") != NULL) {
        signal(SIGTERM, exit_on_sigterm);
    }
    print_mask("main");
    if (strcmp(scenario, "crash-in-exit") == 0 || strcmp(scenario, "quit-as-worker-crashes") == 0) {
        exit_dump_folder = dump_folder;
        exit_side_folder = side_folder;
        atexit(crash_during_exit);
    }
    cvl_set_log_callback(on_log);
    cvl_set_log_severity(CVL_LOG_DEBUG);
    /* Without the main modules there is no shared-memory module to hold
     * the additional information. */
    if (strcmp(scenario, "bare-hook") != 0) {
        cvl_initiate_main_modules(4);
    }
    if (strcmp(side_folder, "-") != 0) {
        cvl_config_set_crash_folder(side_folder);
    }
    cvl_update_additional_info("map", "Harbour");
    cvl_update_additional_info("note", "say \"hi\"\\\n\x1f");
    cvl_update_additional_info("map", "Harbour/North");

    if (strcmp(scenario, "no-handler") == 0) {
        ucontext_t context;
        memset(&context, 0, sizeof context);
        say(cvl_handle_crash(SIGSEGV, NULL, &context) ? "driver handled 1\n" : "driver handled 0\n");
        return 0;
    }
    if (strcmp(scenario, "gathered-hook") == 0) {
        cvl_start_gather_device_info(on_device_info);
        for (int i = 0; i < 800 && !gathered; ++i) {
            usleep(10000);
        }
    }
    if (strcmp(scenario, "keyed-hook") == 0) {
        /* The same steps either way, the key kept or not. */
        hand_over_secret(argv[4], strcmp(second_argument, "set") == 0 ? cvl_config_set_api_key : keep_nothing);
    }
    if (strcmp(scenario, "secrets") == 0 && argc > 7) {
        rotated_keys[0] = strdup(argv[4]);
        rotated_keys[1] = strdup(argv[7]);
        explicit_bzero(argv[7], strlen(argv[7]));
    }
    if (strcmp(scenario, "secrets") == 0 && argc > 5) {
        /* The key is set before the handler is installed, the proxy after. */
        cvl_initiate_base_modules();
        cvl_config_set_base_url(argv[5]);
        cvl_config_set_namespace("studio");
        cvl_config_set_game_version_id("v1");
        hand_over_secret(argv[4], cvl_config_set_api_key);
    }
    if (strcmp(scenario, "host-signal-stack") == 0) {
        give_main_thread_small_signal_stack();
    }
    /* The same host without the crash handler, for the benchmark's side by
     * side measurement, and where a scenario's second argument says so. */
    if (strcmp(scenario, "bench-unhandled") != 0 && strcmp(second_argument, "unhandled") != 0) {
        cvl_init_crash_handler(dump_folder);
    }

    if (strcmp(scenario, "being-set") == 0) {
        set_values_until_the_fault(argument, second_argument, argc > 6 ? argv[6] : "9");
    }
    if (strcmp(scenario, "null-context") == 0) {
        say(cvl_handle_crash(SIGSEGV, NULL, NULL) ? "driver handled 1\n" : "driver handled 0\n");
        return 0;
    }
    if (strcmp(scenario, "busy-hook") == 0 || strcmp(scenario, "busy") == 0) {
        start_idle_threads(8);
        if (strcmp(scenario, "busy-hook") == 0) {
            install_host_hook();
        }
        fault_here();
    } else if (strcmp(scenario, "report-then-crash") == 0) {
        /* The log callback's thread faults once the game goes on. */
        install_host_hook();
        raise(SIGUSR2);
        say("driver went on\n");
        atomic_store(&callback_thread_may_fault, 1);
        for (;;) {
            pause();
        }
    } else if (strcmp(scenario, "quit-as-worker-crashes") == 0) {
        /* argument "hook": through the host's hook; second: the delay in ns */
        if (strcmp(argument, "hook") == 0) {
            quiet_hook = 1;
            install_host_hook();
        }
        return quit_as_worker_crashes(quiet_hook, atoll(second_argument));
    } else if (strcmp(scenario, "crash-in-exit") == 0 || strcmp(scenario, "crash-after-finalizers") == 0) {
        /* argument "hook": through the host's hook */
        if (strcmp(argument, "hook") == 0) {
            quiet_hook = 1;
            install_host_hook();
        }
        if (strcmp(scenario, "crash-after-finalizers") == 0) {
            exit_dump_folder = dump_folder;
            exit_side_folder = side_folder;
            run_after_every_finalizer(crash_during_exit);
        }
        pthread_t thread;
        pthread_create(&thread, NULL, fault_when_told, NULL);
        return 0;
    } else if (strcmp(scenario, "ended-main") == 0) {
        /* argument "hook": through the host's hook */
        if (strcmp(argument, "hook") == 0) {
            quiet_hook = 1;
            install_host_hook();
        }
        end_main_thread_then_crash();
    } else if (strcmp(scenario, "held-crowd") == 0) {
        /* argument "hook": through the host's hook */
        if (strcmp(argument, "hook") == 0) {
            quiet_hook = 1;
            install_host_hook();
        }
        crash_in_a_held_crowd();
    } else if (strcmp(scenario, "hook") == 0 || strcmp(scenario, "gathered-hook") == 0 ||
               strcmp(scenario, "bare-hook") == 0 || strcmp(scenario, "keyed-hook") == 0) {
        linger_after_hook = strcmp(argument, "linger") == 0;
        install_host_hook();
        fault_here();
    } else if (strcmp(scenario, "locked-heap") == 0 || strcmp(scenario, "locked-sink") == 0) {
        /* argument "hook": through the host's crash hook */
        if (strcmp(argument, "hook") == 0) {
            install_host_hook();
        }
        start_idle_threads(1);
        if (strcmp(scenario, "locked-heap") == 0) {
            allocate_in_log_callback = 1;
            double_free();
        } else {
            /* The sink faults holding its mutex; the crash's lines then wait for it. */
            if (getenv("CRASH_DRIVER_NO_THREADS") != NULL) {
                refuse_threads();
            }
            lock_in_log_callback = 1;
            fault_in_log_callback = 1;
            print_fault_time();
            cvl_init_crash_handler(dump_folder);
        }
    } else if (strcmp(scenario, "vfork-child") == 0) {
        /* argument "reaped": the parent waits for each child; second, what
         * it does then: fault (anything else), "quit", or, once a host
         * thread got the last child's id, "reused-quit", "reused" (the main
         * thread faults) or "reused-fault" (that thread faults), or
         * "forked-reuse": a child forked with that id faults, then the
         * parent quits; third: how many children, one after the other (1) */
        start_idle_threads(2);
        int const children = argc > 6 ? atoi(argv[6]) : 1;
        pid_t child = 0;
        for (int i = 0; i < children; ++i) {
            child = vfork_child_that_faults();
            if (strcmp(argument, "reaped") == 0) {
                int status = 0;
                waitpid(child, &status, 0);
            }
        }
        if (strncmp(second_argument, "reused", 6) == 0 && !start_thread_with_id(child)) {
            say("driver cannot hand the id out again\n");
            return 77;
        }
        if (strcmp(second_argument, "forked-reuse") == 0) {
            pid_t const forked = fork_faulting_child_with_id(child);
            if (forked == 0) {
                say("driver cannot hand the id out again\n");
                return 77;
            }
            report_child_end(forked);
        }
        if (strcmp(second_argument, "quit") == 0 || strcmp(second_argument, "reused-quit") == 0 ||
            strcmp(second_argument, "forked-reuse") == 0) {
            say("driver quits\n");
            return 0;
        }
        if (strcmp(second_argument, "reused-fault") == 0) {
            atomic_store(&id_holder_may_fault, 1);
            for (;;) {
                pause();
            }
        }
        print_fault_time();
        fault_here();
    } else if (strcmp(scenario, "forked-child") == 0) {
        /* argument "exit" or "return"; second "unhandled": no crash handler */
        return forked_child_quits(argument);
    } else if (strcmp(scenario, "grandchild-with-owners-id") == 0) {
        /* argument "exit" or "return"; second "unhandled": no crash handler */
        return grandchild_with_owners_id_quits(argument);
    } else if (strcmp(scenario, "forked-child-shuts-down") == 0) {
        /* argument "base" or "main"; second "unhandled": no crash handler;
         * third "fault": the child faults after the shutdown */
        return forked_child_shuts_down(argument, argc > 6 ? argv[6] : "exit");
    } else if (strcmp(scenario, "fork-during-report") == 0) {
        install_host_hook();
        fork_at_last_line = 1;
        pthread_t forking;
        pthread_create(&forking, NULL, fork_when_asked, NULL);
        raise(SIGUSR2);
        pthread_join(forking, NULL);
        say("driver quits\n");
        return 0;
    } else if (strcmp(scenario, "main") == 0) {
        fault_here();
    } else if (strcmp(scenario, "quit-while-dumping") == 0) {
        return quit_while_dumping(dump_folder, side_folder, argument);
    } else if (strcmp(scenario, "threads-quit-as-worker-crashes") == 0) {
        /* argument: the way in, "own" or "hook"; second: how many threads quit */
        return threads_quit_as_worker_crashes(argument, atoi(second_argument));
    } else if (strcmp(scenario, "signal") == 0) {
        raise_signal(argument);
    } else if (strcmp(scenario, "second-init") == 0) {
        cvl_init_crash_handler(argument);
        fault_here();
    } else if (strcmp(scenario, "untraceable") == 0) {
        refuse_tracing();
        start_idle_threads(1);
        fault_here();
    } else if (strcmp(scenario, "crowd") == 0) {
        /* More threads than a dump holds (argument: how many, 1100 unless
         * given); the faulting one is born last. */
        start_idle_threads(argc > 4 ? atoi(argument) : 1100);
        pthread_t thread;
        pthread_create(&thread, NULL, stamp_and_fault_on_worker, NULL);
        pthread_join(thread, NULL);
    } else if (strcmp(scenario, "stuck") == 0) {
        /* argument "hook": through the host's crash hook */
        if (strcmp(argument, "hook") == 0) {
            quiet_hook = 1;
            install_host_hook();
        }
        start_idle_threads(6);
        pthread_t thread;
        pthread_create(&thread, NULL, hold_in_vfork, NULL);
        usleep(100000);
        print_fault_time();
        fault_here();
    } else if (strcmp(scenario, "worker") == 0 || strcmp(scenario, "overflow") == 0) {
        pthread_t thread;
        pthread_create(&thread, NULL, strcmp(scenario, "worker") == 0 ? fault_on_worker : overflow_on_worker, NULL);
        pthread_join(thread, NULL);
    } else if (strcmp(scenario, "small-signal-stack") == 0) {
        pthread_t thread;
        pthread_create(&thread, NULL, fault_on_small_signal_stack, NULL);
        pthread_join(thread, NULL);
    } else if (strcmp(scenario, "host-signal-stack") == 0) {
        /* argument "hook": through the host's crash hook */
        if (strcmp(argument, "hook") == 0) {
            install_host_hook();
        }
        fault_here();
    } else if (strcmp(scenario, "small-thread") == 0) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 16 * 1024);
        pthread_t thread;
        int const error = pthread_create(&thread, &attributes, fault_on_small_thread_stack, NULL);
        if (error != 0) {
            char line[96];
            snprintf(line, sizeof line, "driver cannot start a 16 KiB thread: %s\n", strerror(error));
            say(line);
            return 77;
        }
        pthread_join(thread, NULL);
    } else if (strcmp(scenario, "together") == 0) {
        int const count = 20;
        pthread_barrier_init(&all_ready, NULL, (unsigned)count);
        start_threads(count, fault_together);
        pause();
    } else if (strcmp(scenario, "log-fault") == 0) {
        fault_in_log_callback = 1;
        cvl_init_crash_handler(dump_folder);
    } else if (strcmp(scenario, "secrets") == 0 && argc > 5) {
        /* The key and the proxy credentials in flight on several threads. */
        if (argc > 6) {
            hand_over_secret(argv[6], cvl_set_http_proxy);
        }
        start_threads(3, send_updates);
        if (argc > 7) {
            /* Requests made with either key are in flight at the crash. */
            start_threads(1, rotate_key);
        }
        cvl_start_new_session(NULL, NULL);
        usleep(300000);
        install_host_hook();
        fault_here();
    } else if (strcmp(scenario, "bench") == 0 || strcmp(scenario, "bench-unhandled") == 0) {
        /* argument: the number of threads; second: the heap in MiB */
        touch_heap((size_t)strtoull(second_argument, NULL, 10));
        int const others = atoi(argument) - 1;
        start_idle_threads(others);
        usleep(20000);
        print_fault_time();
        fault_here();
    }
    say("driver survived\n");
    return 3;
}
