/* Completion callbacks of asynchronous backend requests. Call these from the
 * game thread: the callbacks run on the thread that calls cvl_tick. */
#ifndef CORVELIN_CVL_HTTP_H
#define CORVELIN_CVL_HTTP_H

#include "cvl_common.h"

/* What a host callback learns of a finished backend request. The record and
 * the text it points to are valid only during the callback. */
typedef struct cvl_callback_http_response {
    int32_t http_status;  /* 0 when no answer came */
    bool success;         /* the status is the endpoint's success status */
    char const* trace_id; /* the answer's "X-Qv-Traceid" header, or "" */
} cvl_callback_http_response;

/* Runs at most one finished request's callback on the calling thread. Call it
 * once per frame: each finished request waits in memory for it (about 0.5 KB,
 * several KB with a decoded answer), and a host that sends without calling it
 * grows without end. It answers CVL_SUCCESS when a callback ran,
 * CVL_NO_CALLBACK_TO_CALL when none was queued and CVL_MISSING_CALLBACK_QUEUE
 * when the base modules are not running or run without a transport
 * (cvl_initiate_base_modules answered CVL_CURL_GLOBAL_INIT_FAILED). */
CVL_API cvl_error_code cvl_tick(void);

/* Drops every queued callback unrun and forgets every pending request: their
 * callbacks never run. CVL_SUCCESS; CVL_MISSING_PENDING_REQUEST_POOL when the
 * base modules are not running; CVL_MISSING_CALLBACK_QUEUE when they run
 * without a transport. */
CVL_API cvl_error_code cvl_clear_pending_tasks(void);

/* Sends every request configured from now on through this proxy, given in
 * libcurl's proxy syntax (for example "http://host:3128", credentials as
 * "http://user:password@host:3128"); the empty text means no proxy. The proxy
 * is forgotten when the base modules shut down. Answers CVL_SUCCESS, or
 * CVL_NULL_ARGUMENT for NULL; while the base modules are not running (or run
 * without a transport) nothing is stored, and the answer is CVL_SUCCESS all
 * the same. */
CVL_API cvl_error_code cvl_set_http_proxy(char const* proxy);

#endif
