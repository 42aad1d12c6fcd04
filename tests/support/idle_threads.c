/*
 * Starts threads that block forever in pause(), then polls each millisecond, up to 10000 times,
 * until every started thread has counted itself as waiting.
 */
#include "idle_threads.h"

#include <pthread.h>
#include <stdatomic.h>
#include <unistd.h>

static atomic_int waiting = 0;
static int started = 0;

static void* idle(void* unused) {
    (void)unused;
    ++waiting;
    for (;;) {
        pause();
    }
    return NULL;
}

void start_idle_threads(int count) {
    for (int i = 0; i < count; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, idle, NULL) == 0) {
            ++started;
        }
    }
    for (int i = 0; i < 10000 && waiting < started; ++i) {
        usleep(1000);
    }
}
