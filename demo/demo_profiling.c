/* Demo step: profile the session for one upload. The profiler uploads once
 * per send period (10 seconds, a fixed value the host cannot change), so the
 * step plays a game's frame loop (a frame report and a tick every 16 ms)
 * until the first upload has been answered. */
#include <stdio.h>
#include <time.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

enum { frame_pause_ms = 16, profiling_budget_ms = 14000 };

static double seconds_since(struct timespec const* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

int demo_profiling(void) {
    unsigned const mark = demo_log_mark();
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (!demo_call("cvl_start_profiling()", cvl_start_profiling())) {
        return 0;
    }
    char line[512];
    int answer = 0;
    int frames = 0;
    for (int waited = 0; answer == 0 && waited < profiling_budget_ms; waited += frame_pause_ms) {
        /* A game at about 60 frames a second, its frame times varying a
         * little; the GPU and game-thread times in milliseconds, as engines
         * report them. */
        float const frame_seconds = 0.0160f + 0.0005f * (float)(frames % 4);
        cvl_update_profiling_basic_data(frame_seconds, 9.0f, 11.0f);
        ++frames;
        cvl_tick();
        demo_pause_ms(frame_pause_ms);
        answer = demo_find_log(mark, "successfully sent profiling data", "profiling data didn't get sent", line,
                               sizeof line);
    }
    printf("  %d frames reported (cvl_update_profiling_basic_data), the first upload after %.1f s: %s\n", frames,
           seconds_since(&start), answer == 1 ? "accepted" : answer == 2 ? line : "no answer in time");
    int const stopped = demo_call("cvl_stop_profiling()", cvl_stop_profiling());
    return answer == 1 && stopped;
}
