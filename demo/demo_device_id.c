/* Demo step: the device identifier, derived from the machine's identifier
 * and kept in the product folder. */
#include <stdio.h>
#include <string.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

int demo_device_id(void) {
    char const* device_id = cvl_generate_device_id("default", NULL);
    printf("  %-58s -> \"%s\"\n", "cvl_generate_device_id(\"default\", NULL)", device_id);
    if (device_id[0] == '\0') {
        printf("  no device identifier: this machine has no machine identifier\n");
        return 0;
    }
    printf("  %-58s -> \"%s\"\n", "cvl_config_get_device_id()", cvl_config_get_device_id());
    return strcmp(device_id, cvl_config_get_device_id()) == 0;
}
