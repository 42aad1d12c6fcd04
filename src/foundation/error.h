/*
 * Declares the library's numbered error codes, the lookup that turns a code into its message, and
 * an exception type that carries a message string; err_to_string in error.cpp reads these same
 * numbers as indexes into its table.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace corvelin::error {

// The numbers are part of the host interface: each keeps its value.
enum code : std::int32_t {
    // Zero means success and every other value is a failure; err_to_string answers an empty string
    // only for this one.
    success = 0,
    unable_to_get_staging_texture = 1,
    unable_to_initiate_shared_memory = 2,
    missing_shared_memory_manager = 3,
    missing_crash_video_recorder = 4,
    missing_session_manager = 5,
    missing_profiling_manager = 6,
    // Has no message of its own, so err_to_string answers "Unknown Error" for it, as it does for
    // every code from 54 up.
    missing_log_streamer = 7,
    missing_http_worker_thread = 8,
    missing_callback_queue = 9,
    missing_dynamic_profiler_backend = 10,
    missing_pending_request_pool = 11,
    insufficient_buffer = 12,
    no_callback_to_call = 13,
    invalid_url_path_parameter = 14,
    curl_global_init_failed = 15,
    failed_to_set_http_proxy = 16,
    failed_to_create_session_manager = 17,
    failed_to_create_shared_memory_manager = 18,
    failed_to_create_video_recorder_manager = 19,
    failed_to_create_profiling_manager = 20,
    failed_to_create_helper_process = 21,
    failed_to_create_log_streamer = 22,
    failed_to_check_helper_process = 23,
    missing_helper_handle = 24,
    failed_to_delete_crash_folder = 25,
    failed_to_initialize_dynamic_profiler = 26,
    // 27 is not a code; other numbers skipped here, such as 33 and 38 to 40, are likewise absent
    // from the enumeration.
    dynamic_profiler_unavailable = 28,
    empty_task_passed_to_thread_pool = 29,
    additional_info_field_not_found = 30,
    http_request_completed = 31,
    http_request_incomplete = 32,
    unknown_request_id = 34,
    request_task_not_sendable = 35,
    // compress answers this when the installed host function returns false, and
    // no_compression_function below when none is installed.
    compression_failed = 36,
    no_compression_function = 37,
    null_argument = 41,
    file_copy_failed = 42,
    no_file_to_compress = 44,
    hardware_report_write_failed = 47,
    hardware_info_not_loaded = 48,
    failed_to_create_issue_reporter_process = 52,
    invalid_issue_reporter_path = 53,
    local_config_not_saved = 56,
    product_folder_unavailable = 57,
    missing_create_match_data = 58,
    missing_begin_match_session_data = 59,
    missing_end_match_session_data = 60,
    not_a_server = 61,
    screenshot_unavailable = 63,
    log_streamer_already_running = 64,
    log_streamer_cannot_send = 65,
    log_streamer_no_playtest_id = 66,
    path_conversion_failed = 68,
    invalid_path_arguments = 69,
    path_longer_than_buffer = 70,
    no_session_id = 71,
    feature_unavailable_on_platform = 74,
    device_id_generation_failed = 76,
    failed_to_create_device_id_module = 77,
    device_id_not_saved = 78,
    device_id_digest_failed = 79,
    hitch_config_needs_base_url_and_namespace = 80,
    start_or_shutdown_in_progress = 81,
};

// The English message of a number: empty for 0, "Unknown Error" for every
// number without a message of its own.
std::string err_to_string(code value);

// Offered to code that prefers exceptions; the library itself never throws it.
class exception : public std::exception {
public:
    explicit exception(std::string text) : text_(std::move(text)) {}
    // A null pointer gives an empty message instead of constructing a std::string from null.
    explicit exception(char const* text) : text_(text ? text : "") {}
    char const* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace corvelin::error
