/* Demo step: the device identifier. The library derives it from the
 * machine's identifier and keeps it in the product folder; on a machine
 * without one (a container, a freshly debootstrapped root) it asks the
 * game's own generator, which the host hands over as a game does. */
#include <stdio.h>
#include <string.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

static int generator_called = 0;

/* The game's own identifier for this installation: 32 random bytes in
 * hexadecimal. A shipping game would keep it with its saved settings. */
static void game_device_id(char* buffer, size_t size) {
    generator_called = 1;
    unsigned char bytes[32];
    FILE* random = fopen("/dev/urandom", "rb");
    size_t const got = random != NULL ? fread(bytes, 1, sizeof bytes, random) : 0;
    if (random != NULL) {
        fclose(random);
    }
    for (size_t i = 0; i < got && 2 * i + 2 < size; ++i) {
        snprintf(buffer + 2 * i, size - 2 * i, "%02x", bytes[i]);
    }
}

int demo_device_id(void) {
    unsigned const mark = demo_log_mark();
    char const* device_id = cvl_generate_device_id("DemoEngine", game_device_id);
    printf("  %-58s -> \"%s\"\n", "cvl_generate_device_id(\"DemoEngine\", game_device_id)", device_id);
    if (device_id[0] == '\0') {
        printf("  no device identifier: no machine identifier, and the game's generator gave none\n");
        return 0;
    }
    int const library_source =
        generator_called ? 0 : demo_find_log(mark, "Cached DeviceID", "generated using Corvelin Default", NULL, 0);
    printf("  identifier source: %s\n",
           generator_called      ? "the game's generator (this machine has no machine identifier)"
           : library_source == 1 ? "the library's copy cached in the product folder (~/.corvelin/device_id)"
           : library_source == 2 ? "this machine's identifier, hashed by the library and cached in the product folder"
                                 : "the library");
    printf("  %-58s -> \"%s\"\n", "cvl_config_get_device_id()", cvl_config_get_device_id());
    return strcmp(device_id, cvl_config_get_device_id()) == 0;
}
