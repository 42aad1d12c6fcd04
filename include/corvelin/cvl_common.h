/* Shared definitions of the corvelin-core C interface. */
#ifndef CORVELIN_CVL_COMMON_H
#define CORVELIN_CVL_COMMON_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define CVL_EXTERN_C extern "C"
#else
#define CVL_EXTERN_C
#endif

/* Marks a function that the shared library exports. */
#define CVL_API CVL_EXTERN_C __attribute__((visibility("default")))

/* Every cvl_ function that can fail answers one of the library's error
 * numbers: 0 is success, anything else names the failure. */
typedef int32_t cvl_error_code;

#endif
