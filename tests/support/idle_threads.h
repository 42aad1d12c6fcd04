/* Threads that only wait, as most of a game's threads do when one of them
 * crashes. */
#ifndef CORVELIN_TEST_IDLE_THREADS_H
#define CORVELIN_TEST_IDLE_THREADS_H

/* Starts `count` of them and returns once each of them waits (or after 10 s
 * where the system would not start them all). */
void start_idle_threads(int count);

#endif
