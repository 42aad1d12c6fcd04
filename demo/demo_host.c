/* A minimal game host: it drives libcorvelin-core only through its public C
 * interface, the way an engine plug-in does.
 *
 *   corvelin_demo_host <backend base URL>
 *
 * It configures the library, starts the base modules, creates a telemetry
 * session, attaches the game's own user and session identifiers to it,
 * streams a few log lines, ticks until the backend's answers have arrived,
 * gathers the device facts, profiles the session for one upload, and shuts
 * down; the streamer uploads the lines for the session. */
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"

enum { answers_expected = 2, tick_budget_ms = 15000, tick_pause_ms = 10 };

static int answers_received = 0;
static int updates_accepted = 0;
/* The log callback also runs on library threads. */
static atomic_int library_lines = 0;
static atomic_int log_uploads = 0;

static void on_log(cvl_log_severity severity, char const* message) {
    ++library_lines;
    if (strstr(message, "log stream successfully sent") != NULL) {
        ++log_uploads;
    }
    if (strstr(message, "external user id") != NULL || strstr(message, "external session id") != NULL) {
        ++answers_received;
        if (strncmp(message, "Failed", 6) != 0) {
            ++updates_accepted;
        }
    }
    printf("  library [%s] %s\n",
           severity == CVL_LOG_ERROR     ? "error"
           : severity == CVL_LOG_WARNING ? "warning"
           : severity == CVL_LOG_VERBOSE ? "verbose"
                                         : "info",
           message);
}

static void pause_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static int check(char const* what, cvl_error_code code) {
    printf("%-56s -> %d\n", what, (int)code);
    return code == 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <backend base URL>\n", argv[0]);
        return 2;
    }
    char const* base_url = argv[1];
    static char const* const game_log[] = {
        "LogInit: Display: Engine initialised in 2.31 s",
        "LogWorld: Loading map /Game/Maps/Harbour",
        "LogNet: Warning: ping to region eu-west above 120 ms",
    };
    int ok = 1;

    printf("corvelin-core demo host, backend %s\n", base_url);
    cvl_set_log_callback(on_log);
    cvl_set_log_severity(CVL_LOG_INFO);

    cvl_config_set_base_url(base_url);
    cvl_config_set_namespace("demo-studio");
    cvl_config_set_game_version_id("harbour-1.4.0");
    cvl_config_set_build_id("build-20261213.1");
    cvl_config_set_api_key("demo-api-key");
    cvl_config_set_playtest_id("playtest-harbour-beta");

    ok &= check("cvl_initiate_base_modules()", cvl_initiate_base_modules());
    ok &= demo_start_session();
    ok &= check("cvl_update_existing_session_with_external_user_id()",
                cvl_update_existing_session_with_external_user_id("steam:76561197960287930"));
    ok &= check("cvl_update_existing_session_with_external_session_id()",
                cvl_update_existing_session_with_external_session_id("lobby-7f3a"));
    printf("%-56s -> %d (refused: null argument)\n", "cvl_update_existing_session_with_external_user_id(NULL)",
           (int)cvl_update_existing_session_with_external_user_id(NULL));
    for (size_t i = 0; i < sizeof game_log / sizeof game_log[0]; ++i) {
        ok &= check("cvl_collect_log_streaming_data()", cvl_collect_log_streaming_data(game_log[i]));
    }

    int ticks = 0;
    for (; answers_received < answers_expected && ticks * tick_pause_ms < tick_budget_ms; ++ticks) {
        cvl_tick();
        cvl_engine_tick();
        pause_ms(tick_pause_ms);
    }
    printf("%d of %d backend answers arrived after %d ticks\n", answers_received, answers_expected, ticks);

    ok &= demo_device_info();
    ok &= demo_profiling(on_log, CVL_LOG_INFO);
    ok &= demo_matches();
    ok &= check("cvl_stop_log_streaming()", cvl_stop_log_streaming());
    ok &= check("cvl_shutdown_base_modules()", cvl_shutdown_base_modules());

    printf("\nthe backend accepted %d of the %d identifier updates\n", updates_accepted, answers_received);
    printf("log upload: %d upload(s) of the streamed lines accepted\n", atomic_load(&log_uploads));
    ok &= demo_crash();
    printf("demo finished: %d library log lines received\n", atomic_load(&library_lines));
    return ok && updates_accepted == answers_expected && log_uploads > 0 ? 0 : 1;
}
