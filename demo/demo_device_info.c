/* Demo step: gather the device facts (on a library thread) and show the five
 * host facts the interface serves from them. */
#include <stdatomic.h>
#include <stdio.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

enum { gather_budget_ms = 5000, gather_pause_ms = 10 };

static atomic_int facts_gathered = 0;

/* Runs on the library's gathering thread. */
static void on_device_info(void) { atomic_store(&facts_gathered, 1); }

int demo_device_info(void) {
    cvl_start_gather_device_info(on_device_info);
    printf("  %-58s -> started\n", "cvl_start_gather_device_info(on_device_info)");
    int waited_ms = 0;
    for (; !atomic_load(&facts_gathered) && waited_ms < gather_budget_ms; waited_ms += gather_pause_ms) {
        demo_pause_ms(gather_pause_ms);
    }
    int const gathered = atomic_load(&facts_gathered);
    printf("  device information callback: %s after about %d ms\n", gathered ? "called" : "NOT called", waited_ms);
    printf("  cvl_info_get_os_name()         %s\n", cvl_info_get_os_name());
    printf("  cvl_info_get_os_version()      %s\n", cvl_info_get_os_version());
    printf("  cvl_info_get_os_architecture() %s\n", cvl_info_get_os_architecture());
    printf("  cvl_info_get_host_user_name()  %s\n", cvl_info_get_host_user_name());
    printf("  cvl_info_get_computer_name()   %s\n", cvl_info_get_computer_name());
    return gathered && cvl_info_get_os_name()[0] != '\0';
}
