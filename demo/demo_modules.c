/* Demo step: the modules a game starts once, at launch. */
#include <stdio.h>

#include "corvelin/corvelin_core.h"
#include "demo_steps.h"
#include "demo_support.h"

int demo_modules(void) {
    printf("  libcorvelin-core %s\n", cvl_info_get_version());
    int ok = demo_call("cvl_initiate_base_modules()  [HTTP worker, log streamer]", cvl_initiate_base_modules());
    ok &= demo_call("cvl_initiate_main_modules(Vulkan)  [diagnostics]",
                    cvl_initiate_main_modules(CVL_GRAPHICS_API_VULKAN));
    return ok;
}
