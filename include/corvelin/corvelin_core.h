/* The whole C interface of libcorvelin-core. */
#ifndef CORVELIN_CORVELIN_CORE_H
#define CORVELIN_CORVELIN_CORE_H

#include "cvl_common.h"
#include "cvl_log.h"
#include "cvl_config.h"
#include "cvl_local_config.h"
#include "cvl_paths.h"
#include "cvl_platform.h"
#include "cvl_http.h"
#include "cvl_lifecycle.h"
#include "cvl_log_streaming.h"
#include "cvl_callbacks.h"
#include "cvl_session.h"
#include "cvl_profiling.h"
#include "cvl_session_updates.h"
#include "cvl_device_info.h"
#include "cvl_additional_info.h"
#include "cvl_recording.h"
#include "cvl_crash.h"
#include "cvl_matches.h"
#include "cvl_hitch.h"

#endif
