/* A host built as strict ISO C11 (-std=c11 -pedantic) sees the whole public
 * header once it asks for POSIX (_POSIX_C_SOURCE 200809L, set by the build),
 * and hooks its own crash handler the way an engine does. */
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "corvelin/corvelin_core.h"

static void engine_crash_hook(int signal, siginfo_t* info, void* context) {
    cvl_handle_crash(signal, info, (ucontext_t*)context);
}

int main(void) {
    struct sigaction hook;
    memset(&hook, 0, sizeof hook);
    hook.sa_sigaction = engine_crash_hook;
    hook.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSEGV, &hook, NULL) != 0) {
        fprintf(stderr, "the host's own crash hook could not be installed\n");
        return 1;
    }
    if (cvl_handle_crash(SIGSEGV, NULL, NULL)) {
        fprintf(stderr, "cvl_handle_crash without a crash handler should answer false\n");
        return 1;
    }
    printf("strict C11 host ok (library %s)\n", cvl_info_get_version());
    return 0;
}
