/* Demo step: the settings a game sets before anything else. The recorder
 * values of the web configuration land in the game's own INI file, here a
 * fresh one in a temporary folder that the shutdown step removes. */
#include <stdio.h>
#include <stdlib.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

int demo_settings(void) {
    static char ini_folder[] = "/tmp/corvelin-demo-XXXXXX";
    if (mkdtemp(ini_folder) == NULL) {
        perror("  mkdtemp");
        return 0;
    }
    char ini_path[sizeof ini_folder + 16];
    snprintf(ini_path, sizeof ini_path, "%s/Game.ini", ini_folder);

    int ok = 1;
    ok &= demo_call("cvl_config_set_base_url()", cvl_config_set_base_url(demo_backend_url()));
    ok &= demo_call("cvl_config_set_namespace(\"demo-studio\")", cvl_config_set_namespace("demo-studio"));
    ok &= demo_call("cvl_config_set_game_version_id(\"harbour-1.4.0\")", cvl_config_set_game_version_id("harbour-1.4.0"));
    ok &= demo_call("cvl_config_set_build_id(\"build-20261213.1\")", cvl_config_set_build_id("build-20261213.1"));
    ok &= demo_call("cvl_config_set_engine(\"DemoEngine\")", cvl_config_set_engine("DemoEngine"));
    ok &= demo_call("cvl_config_set_api_key(<the studio's key>)", cvl_config_set_api_key("demo-api-key"));
    ok &= demo_call("cvl_config_set_playtest_id(\"playtest-harbour-beta\")",
                    cvl_config_set_playtest_id("playtest-harbour-beta"));
    ok &= demo_call("cvl_config_set_config_path(<game INI file>)", cvl_config_set_config_path(ini_path));
    bool const valid = cvl_validate_config();
    printf("  %-58s -> %s\n", "cvl_validate_config()", valid ? "true" : "false");
    printf("  backend %s, namespace %s, game version %s, build %s\n", cvl_config_get_base_url(),
           cvl_config_get_namespace(), cvl_config_get_game_version_id(), cvl_config_get_build_id());
    printf("  playtest %s, game INI file %s\n", cvl_config_get_playtest_id(), cvl_config_get_config_path());
    return ok && valid;
}
