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

/* The error numbers, each with its English message where it has one. A
 * number keeps its value in every release. Marked (internal): used inside
 * the library, never answered to the host; (unused): nothing answers it. */
#define CVL_SUCCESS 0                                    /* "" success */
#define CVL_UNABLE_TO_GET_STAGING_TEXTURE 1              /* "Unable to get staging texture" (unused) */
#define CVL_UNABLE_TO_INITIATE_SHARED_MEMORY 2           /* "Unable to initiate shared memory" (unused) */
#define CVL_MISSING_SHARED_MEMORY_MANAGER 3              /* "Missing shared memory manager" */
#define CVL_MISSING_CRASH_VIDEO_RECORDER 4               /* "Missing crash video recorder" */
#define CVL_MISSING_SESSION_MANAGER 5                    /* "Missing session manager" (unused) */
#define CVL_MISSING_PROFILING_MANAGER 6                  /* "Missing profiling manager" */
#define CVL_MISSING_LOG_STREAMER 7                       /* no message: the log streamer does not exist */
#define CVL_MISSING_HTTP_WORKER_THREAD 8                 /* "Missing Http worker thread" */
#define CVL_MISSING_CALLBACK_QUEUE 9                     /* "Missing Callback queue thread" */
#define CVL_MISSING_DYNAMIC_PROFILER_BACKEND 10          /* "Missing dynamic profiler backend" (unused) */
#define CVL_MISSING_PENDING_REQUEST_POOL 11              /* no message: the base modules are not running */
#define CVL_INSUFFICIENT_BUFFER 12                       /* "Insufficient buffer" */
#define CVL_NO_CALLBACK_TO_CALL 13                       /* "No callback to call" */
#define CVL_INVALID_URL_PATH_PARAMETER 14                /* "Invalid URL path parameter given" (internal) */
#define CVL_CURL_GLOBAL_INIT_FAILED 15                   /* no message: libcurl could not be initialised */
#define CVL_FAILED_TO_SET_HTTP_PROXY 16                  /* "Failed to set http proxy" (internal) */
#define CVL_FAILED_TO_CREATE_SESSION_MANAGER 17          /* "Failed to create session manager" (unused) */
#define CVL_FAILED_TO_CREATE_SHARED_MEMORY_MANAGER 18    /* "Failed to create shared memory manager" */
#define CVL_FAILED_TO_CREATE_VIDEO_RECORDER_MANAGER 19   /* "Failed to create video recorder manager" */
#define CVL_FAILED_TO_CREATE_PROFILING_MANAGER 20        /* "Failed to create profiling manager" */
#define CVL_FAILED_TO_CREATE_HELPER_PROCESS 21           /* "Failed to create helper process" (unused) */
#define CVL_FAILED_TO_CREATE_LOG_STREAMER 22             /* no message: the log streamer could not be made */
#define CVL_FAILED_TO_CHECK_HELPER_PROCESS 23            /* "Failed to check helper process" (unused) */
#define CVL_MISSING_HELPER_HANDLE 24                     /* "Missing helper handle" (unused) */
#define CVL_FAILED_TO_DELETE_CRASH_FOLDER 25             /* "Failed to delete crash folder" (unused) */
#define CVL_FAILED_TO_INITIALIZE_DYNAMIC_PROFILER 26     /* "Failed to initialize dynamic profiler" (unused) */
#define CVL_DYNAMIC_PROFILER_UNAVAILABLE 28              /* "Dynamic profiler unavailable" (internal) */
#define CVL_EMPTY_TASK_PASSED_TO_THREAD_POOL 29          /* "Empty task is passed to thread pool" (internal) */
#define CVL_ADDITIONAL_INFO_FIELD_NOT_FOUND 30           /* "Additional info field not found" (internal) */
#define CVL_HTTP_REQUEST_COMPLETED 31                    /* "Http request completed" (internal) */
#define CVL_HTTP_REQUEST_INCOMPLETE 32                   /* "Http request incomplete" (internal) */
#define CVL_UNKNOWN_REQUEST_ID 34                        /* no message: no such pending request (internal) */
#define CVL_REQUEST_TASK_NOT_SENDABLE 35                 /* no message: a request task sent twice (internal) */
#define CVL_COMPRESSION_FAILED 36                        /* no message: the compression function failed (internal) */
#define CVL_NO_COMPRESSION_FUNCTION 37                   /* no message: no compression function installed (internal) */
#define CVL_NULL_ARGUMENT 41                             /* no message: a NULL argument */
#define CVL_FILE_COPY_FAILED 42                          /* no message: a file could not be copied (internal) */
#define CVL_NO_FILE_TO_COMPRESS 44                       /* "No file to compress" (unused) */
#define CVL_HARDWARE_REPORT_WRITE_FAILED 47              /* no message: the hardware report could not be written */
#define CVL_HARDWARE_INFO_NOT_LOADED 48                  /* no message: the device facts are not gathered yet */
#define CVL_FAILED_TO_CREATE_ISSUE_REPORTER_PROCESS 52   /* "Failed to create issue reporter process" (unused) */
#define CVL_INVALID_ISSUE_REPORTER_PATH 53               /* "Invalid issue reporter path" */
#define CVL_LOCAL_CONFIG_NOT_SAVED 56                    /* no message: the local configuration was not saved */
#define CVL_PRODUCT_FOLDER_UNAVAILABLE 57                /* no message: no product folder (~/.corvelin/) */
#define CVL_MISSING_CREATE_MATCH_DATA 58                 /* no message: no match creation kept (internal) */
#define CVL_MISSING_BEGIN_MATCH_SESSION_DATA 59          /* no message: no match-session begin kept (internal) */
#define CVL_MISSING_END_MATCH_SESSION_DATA 60            /* no message: no match-session end kept (internal) */
#define CVL_NOT_A_SERVER 61                              /* no message: matches need a dedicated server */
#define CVL_SCREENSHOT_UNAVAILABLE 63                    /* no message: no screenshots on this platform */
#define CVL_LOG_STREAMER_ALREADY_RUNNING 64              /* no message: log streaming runs already (internal) */
#define CVL_LOG_STREAMER_CANNOT_SEND 65                  /* no message: log lines wait for their settings (internal) */
#define CVL_LOG_STREAMER_NO_PLAYTEST_ID 66               /* no message: the playtest identifier is empty (internal) */
#define CVL_PATH_CONVERSION_FAILED 68                    /* no message: the path cannot be made absolute */
#define CVL_INVALID_PATH_ARGUMENTS 69                    /* no message: a NULL text or buffer, or a zero length */
#define CVL_PATH_LONGER_THAN_BUFFER 70                   /* no message: the path does not fit the buffer */
#define CVL_NO_SESSION_ID 71                             /* no message: no session exists yet */
#define CVL_FEATURE_UNAVAILABLE_ON_PLATFORM 74           /* no message: not available on this platform */
#define CVL_DEVICE_ID_GENERATION_FAILED 76               /* no message: no device identifier derived (internal) */
#define CVL_FAILED_TO_CREATE_DEVICE_ID_MODULE 77         /* no message: the device-identifier module could not be made */
#define CVL_DEVICE_ID_NOT_SAVED 78                       /* no message: the device identifier was not saved (internal) */
#define CVL_DEVICE_ID_DIGEST_FAILED 79                   /* no message: the device identifier digest failed (internal) */
#define CVL_HITCH_CONFIG_NEEDS_BASE_URL_AND_NAMESPACE 80 /* no message: the base URL or the namespace is not set */
#define CVL_START_OR_SHUTDOWN_IN_PROGRESS 81             /* no message: another start-up or shutdown call runs; nothing done */

#endif
