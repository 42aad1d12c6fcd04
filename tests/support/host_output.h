/* What a C test host says on its standard output, written whole, without
 * stdio's buffer: a host may end by a signal at any moment. */
#ifndef CORVELIN_TEST_HOST_OUTPUT_H
#define CORVELIN_TEST_HOST_OUTPUT_H

void say(char const* text);

#endif
