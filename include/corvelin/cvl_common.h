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

/* The error numbers. Above each, when it is answered; beside it, the English
 * message the library's own code gives it ("no message": none). No cvl_
 * function hands out a message: the host gets the number alone. "Internal"
 * numbers stay inside the library. Beyond the cases named, a call that meets
 * a failure nothing could foresee (no memory left) logs why and answers its
 * own first failure number. A number keeps its value in every release. */
/* The call did what it was asked. */
#define CVL_SUCCESS 0                                    /* "" */
/* Never answered: kept for its value. */
#define CVL_UNABLE_TO_GET_STAGING_TEXTURE 1              /* "Unable to get staging texture" */
/* Never answered: kept for its value. */
#define CVL_UNABLE_TO_INITIATE_SHARED_MEMORY 2           /* "Unable to initiate shared memory" */
/* Additional information, key input, shared memory or cvl_stop_recording while the main modules are not running. */
#define CVL_MISSING_SHARED_MEMORY_MANAGER 3              /* "Missing shared memory manager" */
/* cvl_stop_recording under DirectX 11 or 12 while the crash-video recorder was not made. */
#define CVL_MISSING_CRASH_VIDEO_RECORDER 4               /* "Missing crash video recorder" */
/* Never answered: kept for its value. */
#define CVL_MISSING_SESSION_MANAGER 5                    /* "Missing session manager" */
/* A profiling function (cvl_profiling.h) while the main modules are not running. */
#define CVL_MISSING_PROFILING_MANAGER 6                  /* "Missing profiling manager" */
/* cvl_collect_log_streaming_data or cvl_stop_log_streaming while the base modules are not running. */
#define CVL_MISSING_LOG_STREAMER 7                       /* no message */
/* A backend request while the base modules run without a transport (see 15) or are shutting down. */
#define CVL_MISSING_HTTP_WORKER_THREAD 8                 /* "Missing Http worker thread" */
/* cvl_tick while the base modules are not running; cvl_tick or cvl_clear_pending_tasks without a transport. */
#define CVL_MISSING_CALLBACK_QUEUE 9                     /* "Missing Callback queue thread" */
/* Never answered: kept for its value. */
#define CVL_MISSING_DYNAMIC_PROFILER_BACKEND 10          /* "Missing dynamic profiler backend" */
/* A backend request, or cvl_clear_pending_tasks, while the base modules are not running. */
#define CVL_MISSING_PENDING_REQUEST_POOL 11              /* no message */
/* A setter or an additional-information call found no memory left to copy the host's text. */
#define CVL_INSUFFICIENT_BUFFER 12                       /* "Insufficient buffer" */
/* cvl_tick found no completion callback waiting: nothing ran, nothing failed. */
#define CVL_NO_CALLBACK_TO_CALL 13                       /* "No callback to call" */
/* Internal, never answered: a request URL lacks the place of one of its parameters. */
#define CVL_INVALID_URL_PATH_PARAMETER 14                /* "Invalid URL path parameter given" */
/* cvl_initiate_base_modules: libcurl could not be initialised; the modules run without a transport. */
#define CVL_CURL_GLOBAL_INIT_FAILED 15                   /* no message */
/* Internal: a proxy set without a transport; cvl_set_http_proxy answers CVL_SUCCESS then. */
#define CVL_FAILED_TO_SET_HTTP_PROXY 16                  /* "Failed to set http proxy" */
/* Never answered: kept for its value. */
#define CVL_FAILED_TO_CREATE_SESSION_MANAGER 17          /* "Failed to create session manager" */
/* cvl_initiate_main_modules could not make the additional-information (shared-memory) module. */
#define CVL_FAILED_TO_CREATE_SHARED_MEMORY_MANAGER 18    /* "Failed to create shared memory manager" */
/* cvl_initiate_main_modules could not make the crash-video recorder. */
#define CVL_FAILED_TO_CREATE_VIDEO_RECORDER_MANAGER 19   /* "Failed to create video recorder manager" */
/* cvl_initiate_main_modules could not make the profiler. */
#define CVL_FAILED_TO_CREATE_PROFILING_MANAGER 20        /* "Failed to create profiling manager" */
/* Never answered: no helper process is started on this platform. */
#define CVL_FAILED_TO_CREATE_HELPER_PROCESS 21           /* "Failed to create helper process" */
/* cvl_initiate_base_modules could not make the log streamer. */
#define CVL_FAILED_TO_CREATE_LOG_STREAMER 22             /* no message */
/* Never answered: no helper process is started on this platform. */
#define CVL_FAILED_TO_CHECK_HELPER_PROCESS 23            /* "Failed to check helper process" */
/* Never answered: no helper process is started on this platform. */
#define CVL_MISSING_HELPER_HANDLE 24                     /* "Missing helper handle" */
/* Never answered: kept for its value. */
#define CVL_FAILED_TO_DELETE_CRASH_FOLDER 25             /* "Failed to delete crash folder" */
/* Never answered: kept for its value. */
#define CVL_FAILED_TO_INITIALIZE_DYNAMIC_PROFILER 26     /* "Failed to initialize dynamic profiler" */
/* Internal, never answered: symbol-level profiling does not exist on this platform. */
#define CVL_DYNAMIC_PROFILER_UNAVAILABLE 28              /* "Dynamic profiler unavailable" */
/* Internal, never answered: a thread pool of the library was handed no task. */
#define CVL_EMPTY_TASK_PASSED_TO_THREAD_POOL 29          /* "Empty task is passed to thread pool" */
/* Internal: no such field; cvl_delete_additional_info_field answers CVL_SUCCESS then. */
#define CVL_ADDITIONAL_INFO_FIELD_NOT_FOUND 30           /* "Additional info field not found" */
/* Internal, never answered: a request is finished (no failure). */
#define CVL_HTTP_REQUEST_COMPLETED 31                    /* "Http request completed" */
/* Internal, never answered: a request will be sent again (no failure). */
#define CVL_HTTP_REQUEST_INCOMPLETE 32                   /* "Http request incomplete" */
/* Internal, never answered: a transfer ended for a request that is no longer pending. */
#define CVL_UNKNOWN_REQUEST_ID 34                        /* no message */
/* Internal, never answered: a request was sent a second time. */
#define CVL_REQUEST_TASK_NOT_SENDABLE 35                 /* no message */
/* Internal: the host's compression function failed; cvl_compress_data answers CVL_SUCCESS. */
#define CVL_COMPRESSION_FAILED 36                        /* no message */
/* Internal: no compression function is set; cvl_compress_data answers CVL_SUCCESS. */
#define CVL_NO_COMPRESSION_FUNCTION 37                   /* no message */
/* A NULL where a text is needed; each function that answers it says so in its comment. */
#define CVL_NULL_ARGUMENT 41                             /* no message */
/* Internal, never answered: a file could not be copied. */
#define CVL_FILE_COPY_FAILED 42                          /* no message */
/* Never answered: kept for its value. */
#define CVL_NO_FILE_TO_COMPRESS 44                       /* "No file to compress" */
/* cvl_dump_device_info_to_file could not write the hardware report to its path. */
#define CVL_HARDWARE_REPORT_WRITE_FAILED 47              /* no message */
/* cvl_dump_device_info_to_file or cvl_update_user_device_info before device-fact gathering has ended. */
#define CVL_HARDWARE_INFO_NOT_LOADED 48                  /* no message */
/* Never answered: no issue reporter is started on this platform. */
#define CVL_FAILED_TO_CREATE_ISSUE_REPORTER_PROCESS 52   /* "Failed to create issue reporter process" */
/* cvl_config_set_corvelin_helper_path or cvl_config_set_corvelin_issue_reporter_path: nothing at the path. */
#define CVL_INVALID_ISSUE_REPORTER_PATH 53               /* "Invalid issue reporter path" */
/* cvl_save_local_config: no product folder (~/.corvelin/), or its sub-folder could not be made. */
#define CVL_LOCAL_CONFIG_NOT_SAVED 56                    /* no message */
/* cvl_load_local_config: no product folder (~/.corvelin/: no home folder, or it cannot be made). */
#define CVL_PRODUCT_FOLDER_UNAVAILABLE 57                /* no message */
/* Internal: a match creation found nothing kept for it (cvl_create_match keeps it first). */
#define CVL_MISSING_CREATE_MATCH_DATA 58                 /* no message */
/* Internal: a match-session begin found nothing kept (cvl_begin_match_session keeps it first). */
#define CVL_MISSING_BEGIN_MATCH_SESSION_DATA 59          /* no message */
/* Internal: a match-session end found nothing kept (cvl_end_match_session keeps it first). */
#define CVL_MISSING_END_MATCH_SESSION_DATA 60            /* no message */
/* cvl_create_match while the server switch was off at the run's first match call. */
#define CVL_NOT_A_SERVER 61                              /* no message */
/* cvl_capture_screenshot, always: no screenshots on this platform. */
#define CVL_SCREENSHOT_UNAVAILABLE 63                    /* no message */
/* Internal, never answered: log streaming was started while it runs. */
#define CVL_LOG_STREAMER_ALREADY_RUNNING 64              /* no message */
/* Internal, never answered: log lines wait for their four settings. */
#define CVL_LOG_STREAMER_CANNOT_SEND 65                  /* no message */
/* Internal, never answered: an empty playtest identifier stopped log streaming. */
#define CVL_LOG_STREAMER_NO_PLAYTEST_ID 66               /* no message */
/* cvl_convert_relative_path_to_absolute could not make the path absolute (working folder gone). */
#define CVL_PATH_CONVERSION_FAILED 68                    /* no message */
/* cvl_convert_relative_path_to_absolute with a NULL text or buffer, or a zero length. */
#define CVL_INVALID_PATH_ARGUMENTS 69                    /* no message */
/* cvl_convert_relative_path_to_absolute: the path and its NUL do not fit the buffer. */
#define CVL_PATH_LONGER_THAN_BUFFER 70                   /* no message */
/* cvl_start_profiling before the backend has answered with a session. */
#define CVL_NO_SESSION_ID 71                             /* no message */
/* The hitch reporter's run-time functions, and cvl_set_upload_progress_callback with a callback. */
#define CVL_FEATURE_UNAVAILABLE_ON_PLATFORM 74           /* no message */
/* Internal, never answered: no device identifier could be derived. */
#define CVL_DEVICE_ID_GENERATION_FAILED 76               /* no message */
/* cvl_initiate_main_modules could not make the device-identifier module. */
#define CVL_FAILED_TO_CREATE_DEVICE_ID_MODULE 77         /* no message */
/* Internal, never answered: the device identifier could not be saved in the product folder. */
#define CVL_DEVICE_ID_NOT_SAVED 78                       /* no message */
/* Internal, never answered: the device identifier's digest failed. */
#define CVL_DEVICE_ID_DIGEST_FAILED 79                   /* no message */
/* cvl_fetch_hitch_config while the base URL or the namespace is empty. */
#define CVL_HITCH_CONFIG_NEEDS_BASE_URL_AND_NAMESPACE 80 /* no message */
/* cvl_initiate_base_modules, cvl_shutdown_base_modules or cvl_initiate_main_modules while another start-up or shutdown call runs past 30 s, or from a host callback inside one; nothing done. */
#define CVL_START_OR_SHUTDOWN_IN_PROGRESS 81             /* no message */

#endif
