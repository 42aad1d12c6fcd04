/* A game host that quits while its own threads still call the library, as
 * most games do: it sets its backend settings, starts the modules, starts
 * three threads that call one family of functions in a loop, and quits
 * while they run.
 *
 *   quitting_host <family> <exit or return> <dump folder or -> <base URL> [linger ms]
 *
 * Families: getters, setters, frame (profiling, log lines, hitch, key
 * input), additional_info, requests, tick (with answers to requests the main
 * thread sent arriving meanwhile). With a dump folder the crash handler is
 * installed there and the side files go there too; with "-" there is no
 * handler. The main thread quits by exit(0) or by returning 0 from main.
 * With a linger time, the exit's last step, after every library's
 * finalizer, waits that long, as a game whose own teardown takes a while:
 * the callers go on through the library's whole teardown and after it.
 *
 * What the main thread's own calls answer goes to standard output, once
 * with the settings set and before the modules start ("before-start ...")
 * and, with a linger time, once more at the very end ("after-exit ..."),
 * where it also tries to start the modules again.
 *
 * With the environment variable QUITTING_HOST_OWN_OPENSSL set, the host
 * uses OpenSSL itself and initialises it between the start of the main
 * modules and that of the base modules, as an engine whose own HTTP client
 * starts in between: OpenSSL's cleanup at exit is then the host's. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include "corvelin/corvelin_core.h"
#include "after_every_finalizer.h"

enum { caller_threads = 3 };

typedef void (*family_call)(unsigned round);

static family_call chosen_family;
static atomic_int callers_running = 0;

static void keep(void const* answer) {
    /* The answer is used, so no call is left out. */
    __asm__ volatile("" : : "r"(answer) : "memory");
}

static void call_getters(unsigned round) {
    (void)round;
    keep(cvl_config_get_base_url());
    keep(cvl_config_get_api_key());
    keep(cvl_config_get_namespace());
    keep(cvl_config_get_device_id());
    keep(cvl_get_session_id());
    keep(cvl_local_config_get_enable_crash_reporter());
    if (cvl_config_get_fps() == 0 || cvl_config_get_enable_crash_reporter()) {
        keep(cvl_config_get_crash_folder());
    }
}

static char const* base_url = "";

static void call_setters(unsigned round) {
    char text[32];
    snprintf(text, sizeof text, "build-%u", round % 7);
    cvl_config_set_api_key("quitting-host-api-key");
    cvl_config_set_base_url(base_url);
    cvl_config_set_namespace("studio");
    cvl_config_set_build_id(text);
    cvl_config_set_game_version_id(text);
    cvl_config_set_profile_id(text);
    cvl_config_set_crash_guid(text);
    cvl_config_set_engine_version(text);
    cvl_config_set_rendering_gpu_name(text);
    cvl_config_set_iam_user_id(text);
    cvl_config_set_playtest_id(text);
    cvl_config_set_engine_major_version((int32_t)(round % 5));
    cvl_config_set_is_running_as_server(round % 2 == 0);
    cvl_local_config_set_store_dxdiag(round % 2 == 0 ? "true" : "false");
}

static void call_frame(unsigned round) {
    cvl_update_profiling_basic_data(0.016f, 0.010f, 0.012f);
    cvl_collect_log_streaming_data("a line of the game's log");
    cvl_hitch_tick(0.016f);
    cvl_set_is_hitching(false);
    cvl_update_key_input((uint8_t)(round % 2), round % 3 == 0);
    cvl_engine_tick();
}

static void call_additional_info(unsigned round) {
    char value[32];
    snprintf(value, sizeof value, "round %u", round);
    cvl_update_additional_info("map", value);
    keep(cvl_get_additional_info_value("map"));
    cvl_delete_additional_info_field("level");
    cvl_update_additional_info("level", "harbour");
}

static void call_requests(unsigned round) {
    (void)round;
    cvl_update_existing_session_with_external_user_id("player-7");
    cvl_fetch_hitch_config(NULL);
}

static void call_tick(unsigned round) {
    (void)round;
    cvl_tick();
}

static void on_hitch_config(cvl_callback_http_response const* response, bool enabled, uint32_t min_fps,
                            uint32_t min_duration_ms) {
    (void)enabled;
    (void)min_fps;
    (void)min_duration_ms;
    keep(response);
}

static struct {
    char const* name;
    family_call call;
} const families[] = {
    {"getters", call_getters},
    {"setters", call_setters},
    {"frame", call_frame},
    {"additional_info", call_additional_info},
    {"requests", call_requests},
    {"tick", call_tick},
};

static void* caller(void* unused) {
    (void)unused;
    atomic_fetch_add(&callers_running, 1);
    for (unsigned round = 0;; ++round) {
        chosen_family(round);
    }
    return NULL;
}

static void sleep_ms(long ms) {
    struct timespec const pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static void say(char const* when, char const* what, long long answer) {
    char line[128];
    int const length = snprintf(line, sizeof line, "%s %s %lld\n", when, what, answer);
    if (length > 0) {
        ssize_t const written = write(STDOUT_FILENO, line, (size_t)length);
        (void)written;
    }
}

/* The answers of the calls that need running modules. */
static void probe(char const* when) {
    say(when, "tick", cvl_tick());
    say(when, "request", cvl_update_existing_session_with_external_user_id("player-7"));
    say(when, "profiling", cvl_update_profiling_basic_data(0.016f, 0.010f, 0.012f));
    say(when, "log-line", cvl_collect_log_streaming_data("a line of the game's log"));
    say(when, "key-input", cvl_update_key_input(0, true));
    say(when, "additional-info", cvl_update_additional_info("map", "harbour"));
}

static long linger_ms = 0;

static void linger(void) {
    sleep_ms(linger_ms);
    probe("after-exit");
    say("after-exit", "base-url-intact", strcmp(cvl_config_get_base_url(), base_url) == 0);
    say("after-exit", "start-base", cvl_initiate_base_modules());
    say("after-exit", "start-main", cvl_initiate_main_modules(4));
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: %s <family> <exit or return> <dump folder or -> <base URL> [linger ms]\n", argv[0]);
        return 2;
    }
    for (size_t index = 0; index < sizeof families / sizeof families[0]; ++index) {
        if (strcmp(argv[1], families[index].name) == 0) {
            chosen_family = families[index].call;
        }
    }
    int const by_exit = strcmp(argv[2], "exit") == 0;
    if (chosen_family == NULL || (!by_exit && strcmp(argv[2], "return") != 0)) {
        fprintf(stderr, "unknown family or way to quit\n");
        return 2;
    }
    char const* const dump_folder = argv[3];

    base_url = argv[4];
    cvl_config_set_api_key("quitting-host-api-key");
    cvl_config_set_base_url(base_url);
    cvl_config_set_namespace("studio");
    cvl_config_set_game_version_id("v1");
    probe("before-start");
    int started = 0;
    if (getenv("QUITTING_HOST_OWN_OPENSSL") != NULL) {
        started = cvl_initiate_main_modules(4) == 0 && OPENSSL_init_ssl(0, NULL) == 1 &&
                  cvl_initiate_base_modules() == 0;
    } else {
        started = cvl_initiate_base_modules() == 0 && cvl_initiate_main_modules(4) == 0;
    }
    if (!started) {
        fprintf(stderr, "the modules did not start\n");
        return 3;
    }
    if (strcmp(dump_folder, "-") != 0) {
        cvl_config_set_crash_folder(dump_folder);
        cvl_init_crash_handler(dump_folder);
    }
    char const* const keys[] = {"W", "Space"};
    cvl_setup_key_input(keys, 2);
    if (chosen_family == call_tick) {
        for (int request = 0; request < 20; ++request) {
            cvl_update_existing_session_with_external_user_id("player-7");
            cvl_fetch_hitch_config(on_hitch_config);
        }
    }
    if (argc == 6) {
        linger_ms = atol(argv[5]);
        run_after_every_finalizer(linger);
    }

    for (int index = 0; index < caller_threads; ++index) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, caller, NULL) != 0) {
            fprintf(stderr, "no thread\n");
            return 3;
        }
    }
    while (atomic_load(&callers_running) < caller_threads) {
        sleep_ms(1);
    }
    /* Long enough for every caller to be deep in its loop. */
    sleep_ms(30);
    if (by_exit) {
        exit(0);
    }
    return 0;
}
