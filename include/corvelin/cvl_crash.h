/* The crash handler: on a crash the library writes a minidump,
 * "UE4Minidump.dmp", into the folder given to cvl_init_crash_handler (a
 * second crash into the folder replaces it: collect it at the next start,
 * or give each run its own folder), and,
 * when the host's own crash hook calls cvl_handle_crash, also
 * "additional_info.json" and "DxDiagOutput.txt" into the crash folder
 * setting. "DxDiagOutput.txt" is empty (the log says "Failure to dump
 * hardware info with code 47") unless device-fact gathering
 * (cvl_start_gather_device_info) has ended before the crash. Every file is
 * readable by the user alone. Install the handler from the game thread;
 * cvl_handle_crash runs on the crashed thread.
 *
 * Before the dump is written, every run of 8 or more consecutive bytes of a
 * secret the library holds is overwritten with '*' in every stack, register
 * set and memory block it holds, runs crossing from one register or block
 * into the next included. The secrets: the API key; the proxy address with
 * its credentials (the runs that take in a byte of them); the proxy user and
 * password, %-escapes decoded; each with its last 4 values, and the value a
 * thread is setting (cvl_config_set_api_key, cvl_set_http_proxy) from the
 * moment the call starts, read from the host's own text. A value is held
 * by its first 4 KiB. A secret shorter than 8 bytes is not looked for on its
 * own, only where it stands inside a longer held text (a short password in
 * the proxy address).
 *
 * siginfo_t and ucontext_t are POSIX types that strict ISO C hides: a host
 * built with -std=c11 (or -std=c99, -std=c17) defines _POSIX_C_SOURCE as
 * 200809L before its first include, or builds as gnu11. */
#ifndef CORVELIN_CVL_CRASH_H
#define CORVELIN_CVL_CRASH_H

#include <signal.h>
#include <ucontext.h>

#include "cvl_common.h"

/* Installs the crash handler for SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS
 * and SIGTRAP, writing minidumps into crash_dir (created, mode 0700, when
 * missing; a warning names it and the reason when it cannot be). The
 * previous handlers are not called on a crash; cvl_shutdown_main_modules
 * puts them back where the library's handler is still in place (a hook
 * the host installed since stays). Process exit leaves the handler in
 * place, so that a crash while the process quits still gets its dump. A
 * crash hook of the host's own is installed after this call, or the
 * library's handler replaces it. A handler already installed is kept with
 * its folder; NULL or an empty folder installs nothing. While installed,
 * the handler holds two descriptors (of /dev/null), which a crash frees for
 * its files. A dump gets its name in the folder only once it is whole;
 * where the file system cannot hold a file without a name, or /proc is
 * missing, it is written as "crash-<pid>-....dmp.tmp" until then, and the
 * install removes such files of processes that have ended. A forked child
 * keeps the handler, and neither its exit nor the shutdown calls there
 * touch the parent's modules. */
CVL_API void cvl_init_crash_handler(char const* crash_dir);

/* A stack overflow reaches the crash handler only on an alternate signal
 * stack. The library gives one to its own threads and to the thread that
 * calls cvl_init_crash_handler; any other host thread that overflows its
 * stack without one of its own leaves no dump. These lines at the top of
 * such a thread give it one (the memory must outlive the thread):
 *
 *     stack_t alternate;
 *     memset(&alternate, 0, sizeof alternate);
 *     alternate.ss_size = 128 * 1024;
 *     alternate.ss_sp = malloc(alternate.ss_size);
 *     sigaltstack(&alternate, NULL);
 *
 * They need <signal.h>, <stdlib.h> and <string.h>; strict ISO C needs
 * _XOPEN_SOURCE defined as 700 for them (-std=c11 -D_XOPEN_SOURCE=700). A
 * crash hook of the host's own needs SA_ONSTACK in its sa_flags to run there.
 */

/* After a crash's files are written, its log lines go to the log callback
 * on the crashed thread. The callback has 2 seconds for them: should it not
 * have returned by then (say it waits for a lock that the crashed thread
 * holds, the allocator's or its own), the process ends by the crash signal
 * with its default action (by SIGKILL for a signal whose default action
 * does not end a process); where the thread that keeps the time cannot be
 * started, the lines are dropped. The files are on disk before any of the
 * host's code runs. Host code that calls exit() meanwhile ends the process
 * by the crash signal all the same; exit() on another thread while a crash
 * is handled waits for the handling to end (8 s at most), then does the
 * same. _exit() cannot be caught.
 *
 * While the files are written the crashed thread holds every signal but
 * SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP and SIGSYS, which the kernel
 * forces through a hold: a sandbox's SIGSYS handler still answers a call
 * its filter traps. The log callback runs with the mask the thread had as
 * the handler was entered: on the library's own path that holds the crash
 * signals, on a hook's path the hook's own signal and its sa_mask. A signal sent to the process while the dump is written is taken
 * once the dump has its name; its default action may then end the process
 * by that signal. Before the other threads are stopped (1 to 2 ms with 20
 * threads, 11 to 16 ms with 400, measured on a busy 2-core machine), one of
 * them takes such a signal, which may end the process before there is a
 * dump.
 *
 * The crash path takes at most 3 KiB of the stack a crash comes in on, then
 * runs on a stack of its own: an 8 KiB signal stack or a 16 KiB thread does.
 * A hook on a small signal stack calls cvl_handle_crash through a pointer
 * taken beforehand, or links with -Wl,-z,now: the first call through a
 * lazily bound symbol runs the dynamic linker's resolver on that stack. */

/* For the host's own crash hook, on the crashed thread: writes the two side
 * files (skipped while the crash folder setting is empty) and the minidump
 * for the signal, its information and the crashed thread's context, and
 * answers true. When this returns, the hook puts back the signal's default
 * action and raises the signal again (it stays pending until the hook
 * returns): the process then ends by the signal. A hook that only returns
 * never ends a process whose instruction faulted: the instruction faults
 * again and the hook, entered again, rewrites the dump without end; and
 * after a signal sent by kill(), raise() or pthread_kill() the game runs on.
 * Also true, writing nothing, when a crash already being written is this
 * thread's own or does not end within 8 seconds. False, writing nothing,
 * without a context or without a crash handler (then logging "Unix crash
 * handler uninitialized"), as for a hook still in place after
 * cvl_shutdown_main_modules, which removes the handler. Changes no signal
 * disposition, unless the log callback overruns its 2 seconds, or a crash
 * signal comes once the process's exit has run the last of the library's
 * code (exit would end the process first, with its own status): then the
 * process ends by signal, its default action put back, and this does not
 * return. A signal other than SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP,
 * SIGSYS and SIGABRT asks for a report: the hook goes on once this returns,
 * and exit() on another thread meanwhile waits for it, then ends the
 * process with its own status. */
CVL_API bool cvl_handle_crash(int signal, siginfo_t* info, ucontext_t* context);

#endif
