/*
 * Loads and saves the local config for a sub-folder, and sets or reads four pins as text. The
 * setters share set_pin, which calls a pin function and reports success. The getters share
 * pin_text, which returns the calling thread's held copy of the pin text, kept under the public
 * function's name.
 */
#include "corvelin/cvl_local_config.h"

#include "config/local_config.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/thread_text_copies.h"

namespace {

using corvelin::guarded_call;
namespace error = corvelin::error;
namespace local_config = corvelin::local_config;

// The pin functions return nothing, so success is the only answer unless the pin throws, in which
// case the host gets insufficient_buffer.
cvl_error_code set_pin(char const* function_name, void (*pin)(char const*), char const* text) {
    return guarded_call(function_name, cvl_error_code{error::insufficient_buffer}, [&] {
        pin(text);
        return cvl_error_code{error::success};
    });
}

// The text is held by thread_text_copies under the caller's function name; "" is returned if
// reading or holding throws.
char const* pin_text(char const* function_name, std::string (*text)()) {
    return guarded_call(function_name, "",
                        [&] { return corvelin::thread_text_copies::hold(function_name, text()); });
}

}  // namespace

CVL_API cvl_error_code cvl_load_local_config(char const* sub_folder) {
    // The sub-folder, null included, goes to load unchecked; an exception answers
    // product_folder_unavailable.
    return guarded_call("cvl_load_local_config", cvl_error_code{error::product_folder_unavailable},
                        [&] { return cvl_error_code{local_config::load(sub_folder)}; });
}

CVL_API cvl_error_code cvl_save_local_config(char const* sub_folder) {
    // An exception during saving answers local_config_not_saved.
    return guarded_call("cvl_save_local_config", cvl_error_code{error::local_config_not_saved},
                        [&] { return cvl_error_code{local_config::save(sub_folder)}; });
}

CVL_API cvl_error_code cvl_local_config_set_enable_crash_reporter(char const* text) {
    return set_pin("cvl_local_config_set_enable_crash_reporter", local_config::pin_crash_reporter, text);
}
CVL_API cvl_error_code cvl_local_config_set_store_dxdiag(char const* text) {
    return set_pin("cvl_local_config_set_store_dxdiag", local_config::pin_store_dxdiag, text);
}
CVL_API cvl_error_code cvl_local_config_set_store_crash_video(char const* text) {
    return set_pin("cvl_local_config_set_store_crash_video", local_config::pin_store_crash_video, text);
}
CVL_API cvl_error_code cvl_local_config_set_enable_basic_profiling(char const* text) {
    return set_pin("cvl_local_config_set_enable_basic_profiling", local_config::pin_basic_profiling, text);
}

CVL_API char const* cvl_local_config_get_enable_crash_reporter(void) {
    return pin_text("cvl_local_config_get_enable_crash_reporter", local_config::crash_reporter_pin_text);
}
CVL_API char const* cvl_local_config_get_store_dxdiag(void) {
    return pin_text("cvl_local_config_get_store_dxdiag", local_config::store_dxdiag_pin_text);
}
CVL_API char const* cvl_local_config_get_store_crash_video(void) {
    return pin_text("cvl_local_config_get_store_crash_video", local_config::store_crash_video_pin_text);
}
CVL_API char const* cvl_local_config_get_enable_basic_profiling(void) {
    return pin_text("cvl_local_config_get_enable_basic_profiling", local_config::basic_profiling_pin_text);
}
