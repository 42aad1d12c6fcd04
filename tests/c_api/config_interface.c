/* A plain C host sets and reads settings through the shared library. */
#include <stdio.h>
#include <string.h>

#include "corvelin/corvelin_core.h"

/* Returns 1 on a mismatch so results add up into a failure count; a null actual counts as a
   mismatch and prints as (null). */
static int expect_text(char const* what, char const* actual, char const* expected) {
    if (actual == NULL || strcmp(actual, expected) != 0) {
        fprintf(stderr, "%s: got \"%s\", expected \"%s\"\n", what, actual ? actual : "(null)", expected);
        return 1;
    }
    return 0;
}

/* Each check adds 0 or 1 to failures; a setter's non-zero return counts as a failure. */
int main(void) {
    int failures = 0;
    failures += expect_text("default subtitle", cvl_config_get_subtitle_type(), "key_name");
    failures += expect_text("default playtest", cvl_config_get_playtest_id(), "");

    failures += cvl_config_set_base_url("https://backend.example") != 0;
    failures += expect_text("base url", cvl_config_get_base_url(), "https://backend.example");
    /* A null namespace is expected to be accepted and to read back as an empty string. */
    failures += cvl_config_set_namespace(NULL) != 0;
    failures += expect_text("null namespace", cvl_config_get_namespace(), "");

    failures += cvl_config_set_is_running_as_server(true) != 0;
    failures += cvl_config_get_is_running_as_server() != true;
    /* The fps value is expected to be its default of 5, since nothing has set it. */
    failures += cvl_config_get_fps() != 5u;

    /* The local value "0" pins store_dxdiag: setting it true afterwards still reads false, and the
       local value reads back as "0". */
    failures += cvl_local_config_set_store_dxdiag("0") != 0;
    failures += cvl_config_set_store_dxdiag(true) != 0;
    failures += cvl_config_get_store_dxdiag() != false;
    failures += expect_text("dxdiag pin", cvl_local_config_get_store_dxdiag(), "0");

    /* Validation is expected to return false with only the settings made so far. */
    failures += cvl_validate_config() != false;
    /* A null argument is expected to report CVL_SCREENSHOT_UNAVAILABLE. */
    failures += cvl_capture_screenshot(NULL) != CVL_SCREENSHOT_UNAVAILABLE;

    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    puts("config interface ok");
    return 0;
}
