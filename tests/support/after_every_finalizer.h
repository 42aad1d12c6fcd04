#pragma once

/* `function` runs at exit after every library's finalizer. */
void run_after_every_finalizer(void (*function)(void));
