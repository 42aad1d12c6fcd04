/* Lets the crash driver run code after the last of every library's code at
 * exit, the crash library's finalizer included: an exit handler registered
 * while the finalizers run is run once they are all done, just before the
 * process ends. */
#include "after_every_finalizer.h"

#include <stddef.h>

int __cxa_atexit(void (*function)(void*), void* argument, void* shared_object);

static void (*armed)(void) = NULL;

static void run_armed(void* unused) {
    (void)unused;
    armed();
}

void run_after_every_finalizer(void (*function)(void)) { armed = function; }

__attribute__((destructor)) static void register_after_the_finalizers(void) {
    if (armed != NULL) {
        /* Not tied to this library: run by exit itself, after the loop over
         * the libraries' finalizers that is running now. */
        __cxa_atexit(run_armed, NULL, NULL);
    }
}
