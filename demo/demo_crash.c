/* The crash step: a child copy of the demo host (started again with
 * CORVELIN_DEMO_CRASH_DIR set) installs the crash handler, hooks SIGSEGV the
 * way an engine does, and faults; the parent shows what the crash left. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"

extern char** environ;

static char const* const child_marker = "CORVELIN_DEMO_CRASH_DIR";
static char const* const crash_files[] = {"additional_info.json", "DxDiagOutput.txt", "UE4Minidump.dmp"};
static atomic_int gathered = 0;
/* An unmapped address, read through a volatile pointer so the store stays. */
static int* volatile no_player = (int*)(uintptr_t)16;

static void child_log(cvl_log_severity severity, char const* message) {
    char line[1024];
    int const size = snprintf(line, sizeof line, "    crashing game [%s] %s\n",
                              severity == CVL_LOG_ERROR ? "error" : severity == CVL_LOG_WARNING ? "warning" : "info",
                              message);
    if (size > 0) {
        (void)!write(STDOUT_FILENO, line, (size_t)size < sizeof line ? (size_t)size : sizeof line - 1);
    }
}

static void on_gathered(void) { gathered = 1; }

static void engine_crash_hook(int signal, siginfo_t* info, void* context) {
    cvl_handle_crash(signal, info, (ucontext_t*)context);
    struct sigaction fallback = {.sa_handler = SIG_DFL};
    sigaction(signal, &fallback, NULL);
}

__attribute__((noinline)) static void update_player_position(void) { *no_player = 1; }

/* Runs before main in the child copy, which never returns. */
__attribute__((constructor)) static void crash_child(void) {
    char const* folder = getenv(child_marker);
    if (folder == NULL) {
        return;
    }
    cvl_set_log_callback(child_log);
    cvl_set_log_severity(CVL_LOG_INFO);
    cvl_initiate_main_modules(4);
    cvl_config_set_crash_folder(folder);
    cvl_update_additional_info("map", "/Game/Maps/Harbour");
    cvl_update_additional_info("player_count", "12");
    cvl_start_gather_device_info(on_gathered);
    for (int i = 0; i < 500 && !gathered; ++i) {
        struct timespec pause = {0, 10000000L};
        nanosleep(&pause, NULL);
    }
    cvl_init_crash_handler(folder);
    struct sigaction hook = {.sa_sigaction = engine_crash_hook, .sa_flags = SA_SIGINFO | SA_ONSTACK};
    sigaction(SIGSEGV, &hook, NULL);
    update_player_position();
    _exit(3);
}

static void show_file(char const* folder, char const* name, int max_lines) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        return;
    }
    printf("  %s:\n", name);
    char line[512];
    for (int i = 0; i < max_lines && fgets(line, sizeof line, file) != NULL; ++i) {
        printf("    %s%s", line, strchr(line, '\n') != NULL ? "" : "\n");
    }
    fclose(file);
}

/* Crash reason, the crashed thread and its top frames. */
static void show_stack_walk(char const* dump) {
    char const* reader = getenv("CORVELIN_MINIDUMP_STACKWALK");
    if (reader == NULL || access(reader, X_OK) != 0) {
        printf("  minidump_stackwalk not found (scripts/install_deps.sh installs it)\n");
        return;
    }
    /* Spawned straight, not through a shell: the paths are never parsed. */
    int out[2];
    if (pipe(out) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* arguments[] = {(char*)reader, (char*)dump, NULL};
    pid_t walker = 0;
    int const spawned = posix_spawn(&walker, reader, &actions, NULL, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* walk = spawned == 0 ? fdopen(out[0], "r") : NULL;
    if (walk == NULL) {
        close(out[0]);
        if (spawned == 0) {
            waitpid(walker, NULL, 0);
        }
        return;
    }
    printf("  minidump_stackwalk says:\n");
    char line[1024];
    int frames_left = 0;
    while (fgets(line, sizeof line, walk) != NULL) {
        if (strncmp(line, "Crash reason:", 13) == 0 || strncmp(line, "Crash address:", 14) == 0) {
            printf("    %s", line);
        } else if (strncmp(line, "Thread ", 7) == 0 && strstr(line, "(crashed)") != NULL) {
            printf("    %s", line);
            frames_left = 3;
        } else if (frames_left > 0 && line[0] == ' ' && line[1] >= '0' && line[1] <= '9') {
            printf("    %s", line);
            --frames_left;
        } else if (frames_left > 0 && strncmp(line, "Thread ", 7) == 0) {
            frames_left = 0;
        }
    }
    fclose(walk);
    waitpid(walker, NULL, 0);
}

int demo_crash(void) {
    char folder[] = "/tmp/corvelin-demo-crash-XXXXXX";
    if (mkdtemp(folder) == NULL) {
        return 0;
    }
    printf("  a child copy of the game installs the crash handler (cvl_init_crash_handler), hooks SIGSEGV\n"
           "  the way an engine does (its hook calls cvl_handle_crash), and dereferences a bad pointer\n");
    fflush(stdout);

    char marker[sizeof folder + 64];
    snprintf(marker, sizeof marker, "%s=%s", child_marker, folder);
    char* child_environment[] = {marker, NULL};
    char* child_arguments[] = {"corvelin_demo_host", NULL};
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, "/proc/self/exe", NULL, NULL, child_arguments, child_environment) != 0 ||
        waitpid(child, &status, 0) != child) {
        return 0;
    }
    int const crashed = WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
    printf("  the child ended by %s\n", crashed ? "SIGSEGV, as a crashing game does" : "something else");

    int found = 0;
    for (size_t i = 0; i < sizeof crash_files / sizeof crash_files[0]; ++i) {
        char path[4096];
        struct stat info;
        snprintf(path, sizeof path, "%s/%s", folder, crash_files[i]);
        if (stat(path, &info) == 0) {
            ++found;
            printf("  %-22s %8lld bytes, mode %03o\n", crash_files[i], (long long)info.st_size,
                   (unsigned)(info.st_mode & 0777));
        } else {
            printf("  %-22s missing\n", crash_files[i]);
        }
    }
    show_file(folder, "additional_info.json", 1);
    show_file(folder, "DxDiagOutput.txt", 8);
    char dump[4096];
    snprintf(dump, sizeof dump, "%s/UE4Minidump.dmp", folder);
    show_stack_walk(dump);

    for (size_t i = 0; i < sizeof crash_files / sizeof crash_files[0]; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", folder, crash_files[i]);
        unlink(path);
    }
    rmdir(folder);
    return crashed && found == 3;
}
