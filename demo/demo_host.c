/* A minimal game host: it drives libcorvelin-core only through its public C
 * interface, the way an engine plug-in does, through the whole life of a
 * game, one step after the other.
 *
 *   corvelin_demo_host <backend base URL>
 *
 * Each step prints a header, what it called and what came of it, and a last
 * line "step N ok" or "step N FAILED". The exit status is 0 when every step
 * went as expected. */
#include <stdio.h>

#include "demo_steps.h"
#include "demo_support.h"

typedef struct demo_step {
    char const* title;
    int (*run)(void);
} demo_step;

static demo_step const steps[] = {
    {"settings", demo_settings},
    {"base and main modules", demo_modules},
    {"log callback", demo_log_callback},
    {"device information and the five host facts", demo_device_info},
    {"device identifier", demo_device_id},
    {"session and web configuration", demo_session},
    {"playtest, log lines streamed and uploaded", demo_playtest_logs},
    {"external identifiers", demo_external_ids},
    {"profiling for one upload", demo_profiling},
    {"user device update", demo_user_device},
    {"hitch configuration", demo_hitch_config},
    {"external platform account", demo_platform_account},
    {"as a server: match created, begun and ended", demo_matches},
    {"shutdown", demo_shutdown},
    {"crash in a child process", demo_crash},
};

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <backend base URL>\n", argv[0]);
        return 2;
    }
    /* Line by line, so the lines of the backend and of a crashing child fall
     * in place when they share the terminal or a pipe. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    demo_set_backend_url(argv[1]);
    printf("corvelin-core demo host, backend %s\n", argv[1]);

    int const count = (int)(sizeof steps / sizeof steps[0]);
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        printf("\n== %d. %s ==\n", i + 1, steps[i].title);
        int const ok = steps[i].run();
        printf("step %d %s\n", i + 1, ok ? "ok" : "FAILED");
        failed += !ok;
    }
    printf("\ndemo finished: %d of %d steps ok\n", count - failed, count);
    return failed == 0 ? 0 : 1;
}
