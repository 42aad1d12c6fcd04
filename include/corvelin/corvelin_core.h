/* The whole C interface of libcorvelin-core. */
#ifndef CORVELIN_CORVELIN_CORE_H
#define CORVELIN_CORVELIN_CORE_H

#include "cvl_common.h"
#include "cvl_log.h"

#endif
