/*
 * Writes a string to standard output with raw write calls, looping over partial writes.
 */
#include "host_output.h"

#include <string.h>
#include <unistd.h>

void say(char const* text) {
    size_t size = strlen(text);
    while (size > 0) {
        ssize_t const written = write(STDOUT_FILENO, text, size);
        /* An error or a zero-byte write silently drops the rest. */
        if (written <= 0) {
            return;
        }
        text += written;
        size -= (size_t)written;
    }
}
