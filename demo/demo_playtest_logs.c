/* Demo step: the session joins the game's playtest (the library sends that
 * update once the session exists), and the game's log lines are streamed to
 * it. Stopping the stream uploads what it holds at once. */
#include <stdio.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

enum { answer_budget_ms = 5000 };

int demo_playtest_logs(void) {
    static char const* const game_log[] = {
        "LogInit: Display: Engine initialised in 2.31 s",
        "LogWorld: Loading map /Game/Maps/Harbour",
        "LogNet: Warning: ping to region eu-west above 120 ms",
    };
    char line[512];
    printf("  %-58s -> \"%s\"\n", "cvl_config_get_playtest_id()", cvl_config_get_playtest_id());
    int const joined = demo_wait_for_log(0, "has been updated with playtest ID", "Failed to update session ID",
                                         answer_budget_ms, line, sizeof line);
    printf("  session joined the playtest: %s\n", joined == 1 ? "yes" : joined == 2 ? "no, refused" : "no answer");

    int ok = joined == 1;
    unsigned const mark = demo_log_mark();
    for (size_t i = 0; i < sizeof game_log / sizeof game_log[0]; ++i) {
        printf("  cvl_collect_log_streaming_data(\"%s\") -> %d\n", game_log[i],
               (int)cvl_collect_log_streaming_data(game_log[i]));
    }
    ok &= demo_call("cvl_stop_log_streaming()  [uploads the lines now]", cvl_stop_log_streaming());
    int const uploaded = demo_wait_for_log(mark, "log stream successfully sent", "failed to send log stream",
                                           answer_budget_ms, line, sizeof line);
    printf("  log upload: %s\n", uploaded == 1 ? "accepted" : uploaded == 2 ? line : "no answer in time");
    return ok && uploaded == 1;
}
