/* Demo step: the game quits. The main modules go first, then the base
 * modules; the game INI file of the settings step is removed. */
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

static void remove_game_ini(void) {
    char path[4096];
    snprintf(path, sizeof path, "%s", cvl_config_get_config_path());
    if (path[0] == '\0') {
        return;
    }
    unlink(path);
    rmdir(dirname(path));
}

int demo_shutdown(void) {
    cvl_shutdown_main_modules();
    printf("  %-58s -> done\n", "cvl_shutdown_main_modules()");
    int const ok = demo_call("cvl_shutdown_base_modules()", cvl_shutdown_base_modules());
    printf("  %-58s -> %d (nothing is running any more)\n", "cvl_tick()", (int)cvl_tick());
    remove_game_ini();
    return ok;
}
