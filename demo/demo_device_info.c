#include <stdatomic.h>
#include <stdio.h>
#include <time.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"

enum { gather_budget_ms = 5000, gather_pause_ms = 10 };

static atomic_int facts_gathered = 0;

/* Runs on the library's gathering thread. */
static void on_device_info(void) { atomic_store(&facts_gathered, 1); }

int demo_device_info(void) {
    printf("\ndevice information\n");
    cvl_error_code const started = cvl_initiate_main_modules(4 /* Vulkan */);
    printf("%-56s -> %d\n", "cvl_initiate_main_modules(Vulkan)", (int)started);
    cvl_start_gather_device_info(on_device_info);
    int waited_ms = 0;
    for (; !atomic_load(&facts_gathered) && waited_ms < gather_budget_ms; waited_ms += gather_pause_ms) {
        struct timespec pause = {0, gather_pause_ms * 1000000L};
        nanosleep(&pause, NULL);
    }
    int const gathered = atomic_load(&facts_gathered);
    printf("  gathered: %s after about %d ms\n", gathered ? "yes" : "no", waited_ms);
    printf("  operating system: %s %s (%s)\n", cvl_info_get_os_name(), cvl_info_get_os_version(),
           cvl_info_get_os_architecture());
    printf("  computer: %s, user: %s\n", cvl_info_get_computer_name(), cvl_info_get_host_user_name());
    char const* device_id = cvl_generate_device_id("default", NULL);
    printf("  device identifier: %s\n", device_id[0] != '\0' ? device_id : "(none: no machine identifier)");
    cvl_update_additional_info("demo_map", "Harbour");
    printf("  additional information demo_map = %s\n", cvl_get_additional_info_value("demo_map"));
    cvl_shutdown_main_modules();
    printf("%-56s -> done\n", "cvl_shutdown_main_modules()");
    return started == 0 && gathered;
}
