/* The crash step: a child copy of the demo host (started again with
 * CORVELIN_DEMO_CRASH_DIR set) installs the crash handler, hooks SIGSEGV the
 * way an engine does, and faults; the parent shows what the crash left, and
 * the crashing frames by name and line from the symbol file that dump_syms
 * makes of the demo host. */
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

/* Declared so that spawn_tool can hand the parent's own environment to dump_syms and
   minidump_stackwalk; the crashing child, by contrast, is given only the marker variable. */
extern char** environ;

/* The presence of this variable makes crash_child take over a process started from this binary.
   Its value is the crash folder, for example /tmp/corvelin-demo-crash-ab12Cd. */
static char const* const child_marker = "CORVELIN_DEMO_CRASH_DIR";
/* These are the files the parent expects in the crash folder. demo_crash counts them, passes only
   when all three exist, and unlinks each one at the end. */
static char const* const crash_files[] = {"additional_info.json", "DxDiagOutput.txt", "UE4Minidump.dmp"};
/* Set by the device-info callback, which can run on another thread, so it is atomic; crash_child
   polls it before installing the crash handler. */
static atomic_int gathered = 0;
/* An unmapped address, read through a volatile pointer so the store stays. */
static int* volatile no_player = (int*)(uintptr_t)16;

/* Formats one library line with a severity word (error, warning, anything else info) and writes it
   to the descriptor in a single write, without going through stdio. When snprintf truncates, size
   exceeds the buffer, so the length is capped at the 1023 characters actually stored, which then
   lack the newline. */
static void child_log(cvl_log_severity severity, char const* message) {
    char line[1024];
    int const size = snprintf(line, sizeof line, "    crashing game [%s] %s\n",
                              severity == CVL_LOG_ERROR ? "error" : severity == CVL_LOG_WARNING ? "warning" : "info",
                              message);
    if (size > 0) {
        (void)!write(STDOUT_FILENO, line, (size_t)size < sizeof line ? (size_t)size : sizeof line - 1);
    }
}

/* The only effect is to set the flag that the polling loop in crash_child reads. */
static void on_gathered(void) { gathered = 1; }

/* Installed after cvl_init_crash_handler, which would replace it. Once the
 * files are written the signal ends the process, with its default action:
 * raised again, it stays pending until the hook returns. */
static void engine_crash_hook(int signal, siginfo_t* info, void* context) {
    cvl_handle_crash(signal, info, (ucontext_t*)context);
    /* The default action must be back in place before the raise; otherwise the pending signal
       would re-enter this hook instead of ending the process, and the parent's WTERMSIG check
       relies on that ending. */
    struct sigaction fallback = {.sa_handler = SIG_DFL};
    sigaction(signal, &fallback, NULL);
    raise(signal);
}

/* noinline keeps this store in a frame of its own, so the stack walk can show
   update_player_position by name among the crashed thread's top frames. */
__attribute__((noinline)) static void update_player_position(void) { *no_player = 1; }

/* Runs before main in the child copy, which never returns. */
__attribute__((constructor)) static void crash_child(void) {
    /* Only the child copy carries the marker. In a normal run the constructor returns at once and
       main goes on. */
    char const* folder = getenv(child_marker);
    if (folder == NULL) {
        return;
    }
    cvl_set_log_callback(child_log);
    cvl_set_log_severity(CVL_LOG_INFO);
    cvl_initiate_main_modules(CVL_GRAPHICS_API_VULKAN);
    /* The crash folder is the parent's temporary directory, so whatever the crash writes lands
       where demo_crash looks for it. */
    cvl_config_set_crash_folder(folder);
    cvl_update_additional_info("map", "/Game/Maps/Harbour");
    cvl_update_additional_info("player_count", "12");
    cvl_start_gather_device_info(on_gathered);
    /* Waits for device gathering for at most 500 polls of 10 ms, about 5 seconds. If gathering has
       not finished by then, the crash goes ahead anyway. */
    for (int i = 0; i < 500 && !gathered; ++i) {
        struct timespec pause = {0, 10000000L};
        nanosleep(&pause, NULL);
    }
    cvl_init_crash_handler(folder);
    /* SA_SIGINFO supplies the info and context that the hook passes on to cvl_handle_crash.
       SA_ONSTACK runs the hook on an alternate signal stack when one has been set up. */
    struct sigaction hook = {.sa_sigaction = engine_crash_hook, .sa_flags = SA_SIGINFO | SA_ONSTACK};
    sigaction(SIGSEGV, &hook, NULL);
    /* The fault does not return here. _exit(3) is reached only if the store does not fault, and
       the parent then reports that the child ended by something else; either way the child never
       reaches main. */
    update_player_position();
    _exit(3);
}

/* Prints up to max_lines lines of one crash file, indented. A missing file prints nothing, not
   even its name. fgets splits lines longer than 511 characters, each piece counts as a line, and a
   newline is added to any piece without one. */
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

/* Runs a tool with its standard output on `output` and its errors dropped;
 * spawned straight, not through a shell, so the paths are never parsed.
 * Answers the child's id, or 0. */
static pid_t spawn_tool(char* const arguments[], int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    /* dup2 onto standard output clears close-on-exec on the copy, so the tool keeps `output` as
       its stdout, while the original descriptor, opened with O_CLOEXEC, closes at exec. */
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t tool = 0;
    /* posix_spawn takes arguments[0] as a path and does no PATH search, so callers pass the full
       path from the environment. */
    int const spawned = posix_spawn(&tool, arguments[0], &actions, NULL, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    /* 0 can signal failure because a spawned child's id is never 0. */
    return spawned == 0 ? tool : 0;
}

/* The demo host's symbol file, in the layout minidump_stackwalk looks
 * symbols up by: <folder>/<module>/<identifier>/<module>.sym. */
struct host_symbols {
    /* crash_folder/symbols, set only once dump_syms exists and has been located; an empty value
       tells remove_host_symbols that nothing was created. */
    char folder[4096];
    /* The module and identifier are read from the MODULE line, and each array is one byte larger
       than its fscanf width. */
    char module[256];
    char identifier[128];
    /* Nonzero once the .sym file sits at its final path; only then does show_stack_walk pass the
       folder to the walker. */
    int made;
};

/* Depth 1 gives the module directory, depth 2 the identifier directory, and any other depth the
   file. For example, with folder /tmp/x/symbols, module host and identifier AB12, depth 3 gives
   /tmp/x/symbols/host/AB12/host.sym. */
static void symbol_path(struct host_symbols const* symbols, char* path, size_t size, int depth) {
    if (depth == 1) {
        snprintf(path, size, "%s/%s", symbols->folder, symbols->module);
    } else if (depth == 2) {
        snprintf(path, size, "%s/%s/%s", symbols->folder, symbols->module, symbols->identifier);
    } else {
        snprintf(path, size, "%s/%s/%s/%s.sym", symbols->folder, symbols->module, symbols->identifier,
                 symbols->module);
    }
}

/* dump_syms writes the symbol file, whose first line names the module and
 * the identifier the dump must carry for it. */
static void make_host_symbols(struct host_symbols* symbols, char const* crash_folder) {
    /* Zeroing first leaves folder empty and made 0 on every early return, which both
       remove_host_symbols and show_stack_walk rely on. */
    memset(symbols, 0, sizeof *symbols);
    char const* dump_syms = getenv("CORVELIN_DUMP_SYMS");
    char host[4096];
    /* readlink does not terminate the string, so one byte is reserved for the '\0' that is stored
       once the length is known to be positive. */
    ssize_t const host_length = readlink("/proc/self/exe", host, sizeof host - 1);
    if (dump_syms == NULL || access(dump_syms, X_OK) != 0 || host_length <= 0) {
        printf("  dump_syms not found (scripts/install_deps.sh installs it): frames without names\n");
        return;
    }
    host[host_length] = '\0';
    snprintf(symbols->folder, sizeof symbols->folder, "%s/symbols", crash_folder);
    char written[4096 + 16];
    snprintf(written, sizeof written, "%s/host.sym", crash_folder);
    /* dump_syms writes first to host.sym in the crash folder; the file is moved into the lookup
       layout only after its first line has been read. */
    int const output = open(written, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        return;
    }
    char* arguments[] = {(char*)dump_syms, host, NULL};
    pid_t const tool = spawn_tool(arguments, output);
    /* The parent closes its copy at once, and the tool keeps its own copy as stdout. */
    close(output);
    int status = 0;
    /* A failed spawn, a failed wait, death by a signal or a nonzero exit status each discard the
       partial output. */
    if (tool == 0 || waitpid(tool, &status, 0) != tool || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        unlink(written);
        return;
    }
    FILE* file = fopen(written, "r");
    /* Skips two words, then reads the identifier and the module name. For example, "MODULE Linux
       x86_64 AB12 host" gives identifier AB12 and module host. */
    int const named = file != NULL && fscanf(file, "MODULE %*s %*s %127s %255s", symbols->identifier,
                                             symbols->module) == 2;
    if (file != NULL) {
        fclose(file);
    }
    char path[8192];
    symbol_path(symbols, path, sizeof path, 3);
    /* A slash in either name would add path levels that remove_host_symbols does not undo, so such
       names are refused. A failing mkdir of the symbols folder also stops here. */
    if (!named || strchr(symbols->module, '/') != NULL || strchr(symbols->identifier, '/') != NULL ||
        mkdir(symbols->folder, 0700) != 0) {
        unlink(written);
        return;
    }
    char step[sizeof path];
    symbol_path(symbols, step, sizeof step, 1);
    /* These mkdir results go unchecked. A failure surfaces as a failing rename, which unlinks
       host.sym and leaves made at 0. */
    mkdir(step, 0700);
    symbol_path(symbols, step, sizeof step, 2);
    mkdir(step, 0700);
    symbols->made = rename(written, path) == 0;
    if (symbols->made) {
        printf("  dump_syms made the demo host's symbol file: symbols/%s/%s/%s.sym\n", symbols->module,
               symbols->identifier, symbols->module);
    } else {
        unlink(written);
    }
}

/* Whatever of the symbol folder was made. */
static void remove_host_symbols(struct host_symbols const* symbols) {
    if (symbols->folder[0] == '\0') {
        return;
    }
    char path[8192];
    /* Removes the deepest entry first: the file, then the identifier directory, then the module
       directory, and last the symbols folder. rmdir only removes empty directories. */
    for (int depth = 3; depth >= 1; --depth) {
        symbol_path(symbols, path, sizeof path, depth);
        if (depth == 3) {
            unlink(path);
        } else {
            rmdir(path);
        }
    }
    rmdir(symbols->folder);
}

/* Crash reason, the crashed thread and its top frames, named from the
 * symbol file when there is one. */
static void show_stack_walk(char const* dump, struct host_symbols const* symbols) {
    char const* reader = getenv("CORVELIN_MINIDUMP_STACKWALK");
    if (reader == NULL || access(reader, X_OK) != 0) {
        printf("  minidump_stackwalk not found (scripts/install_deps.sh installs it)\n");
        return;
    }
    int out[2];
    /* O_CLOEXEC keeps both pipe ends out of the walker, except the write end that is duplicated
       onto its stdout. */
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    /* Without a symbol file the third slot is NULL, which ends the argument list after the dump
       path, so the walker runs with no symbols. */
    char* arguments[] = {(char*)reader, (char*)dump, symbols->made ? (char*)symbols->folder : NULL, NULL};
    pid_t const walker = spawn_tool(arguments, out[1]);
    /* The parent's write end must be closed, or fgets would never see end of file after the walker
       exits. */
    close(out[1]);
    FILE* walk = walker != 0 ? fdopen(out[0], "r") : NULL;
    if (walk == NULL) {
        close(out[0]);
        if (walker != 0) {
            waitpid(walker, NULL, 0);
        }
        return;
    }
    printf("  minidump_stackwalk says:\n");
    char line[1024];
    int frames_left = 0;
    /* Keeps the crash reason and address, the crashed thread's header, and then at most three
       frame lines, each starting with a space and a digit. frames_left counts 3, 2, 1, 0, and a
       later Thread header ends the count early. */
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
    /* mkdtemp replaces the XXXXXX in place, so afterwards the array holds the real path. */
    char folder[] = "/tmp/corvelin-demo-crash-XXXXXX";
    if (mkdtemp(folder) == NULL) {
        return 0;
    }
    printf("  a child copy of the game installs the crash handler (cvl_init_crash_handler), hooks SIGSEGV\n"
           "  the way an engine does (its hook calls cvl_handle_crash), and dereferences a bad pointer\n");
    /* The flush puts this text out before the child's first line. */
    fflush(stdout);

    char marker[sizeof folder + 64];
    snprintf(marker, sizeof marker, "%s=%s", child_marker, folder);
    char* child_environment[] = {marker, NULL};
    /* /proc/self/exe restarts this same binary. No URL argument is needed, because crash_child
       takes over before main and never returns. */
    char* child_arguments[] = {"corvelin_demo_host", NULL};
    pid_t child = 0;
    int status = 0;
    if (posix_spawn(&child, "/proc/self/exe", NULL, NULL, child_arguments, child_environment) != 0 ||
        waitpid(child, &status, 0) != child) {
        return 0;
    }
    /* Only death by SIGSEGV counts as a crash; an exit status such as the child's 3, or any other
       signal, does not. */
    int const crashed = WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
    printf("  the child ended by %s\n", crashed ? "SIGSEGV, as a crashing game does" : "something else");

    int found = 0;
    for (size_t i = 0; i < sizeof crash_files / sizeof crash_files[0]; ++i) {
        char path[4096];
        struct stat info;
        snprintf(path, sizeof path, "%s/%s", folder, crash_files[i]);
        if (stat(path, &info) == 0) {
            ++found;
            /* Only the permission bits are printed, so a mode of 0600 shows as 600. */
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
    struct host_symbols symbols;
    /* The symbol file must exist while the stack walk runs and is removed only after the walk. */
    make_host_symbols(&symbols, folder);
    show_stack_walk(dump, &symbols);
    remove_host_symbols(&symbols);

    for (size_t i = 0; i < sizeof crash_files / sizeof crash_files[0]; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", folder, crash_files[i]);
        unlink(path);
    }
    rmdir(folder);
    /* The step passes only if the child died by SIGSEGV and all three crash files were found. */
    return crashed && found == 3;
}
