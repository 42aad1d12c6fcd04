/*
 * Connects the host's recording and compression calls to the crash-video recorder, the
 * shared-memory module and the zlib compressor. Stopping and resolution changes touch the recorder
 * only when the game renders with DirectX 11 or 12. On other graphics APIs, stopping still resets
 * the shared texture handle. The host may install its own compression function. It is kept in an
 * atomic and reached by the compressor through a trampoline that adapts the host's pointer-length
 * signature to a reference one. The atomic lets that pointer be stored and read from different
 * threads without a data race.
 */
#include "corvelin/cvl_recording.h"

#include <atomic>

#include "config/settings.h"
#include "diagnostics/crash_video.h"
#include "diagnostics/shared_mem.h"
#include "foundation/c_boundary.h"
#include "foundation/compressor.h"
#include "foundation/error.h"
#include "foundation/graphic_utils.h"
#include "foundation/log.h"
#include "foundation/singleton.h"

namespace {

using corvelin::guarded_call;
namespace error = corvelin::error;
using recorder_holder = corvelin::singleton<corvelin::crash_video::null_recorder>;
using shared_memory_holder = corvelin::singleton<corvelin::shared_mem::unix_impl>;

// The recorder exists only for the DirectX graphics APIs.
bool renders_with_directx() {
    auto const api = corvelin::grph_api::get();
    return api == corvelin::graphics_api::directx11 || api == corvelin::graphics_api::directx12;
}

// The host's function, which takes the length by pointer; the compressor
// calls it through the trampoline below.
std::atomic<cvl_compression_function> host_compression_function{nullptr};

// The host function is loaded once, so a concurrent cvl_set_file_compression_function cannot
// change it between the null test and the call. With no function installed, the trampoline reports
// failure. destination_length is passed by address so the host can write the length back into the
// caller's reference.
bool call_host_compression_function(void* destination, int& destination_length, void const* source,
                                    int source_length) {
    auto const function = host_compression_function.load();
    return function != nullptr && function(destination, &destination_length, source, source_length);
}

}  // namespace

CVL_API cvl_error_code cvl_stop_recording(void) {
    return guarded_call("cvl_stop_recording", cvl_error_code{error::missing_crash_video_recorder},
                        []() -> cvl_error_code {
                            auto const shared_memory = shared_memory_holder::get();
                            if (!shared_memory) {
                                return error::missing_shared_memory_manager;
                            }
                            // The handle is reset before the graphics API test, so it is cleared
                            // on every API, not only on DirectX.
                            shared_memory->reset_shared_texture_handle();
                            // Outside DirectX there is no recorder to stop, and this counts as
                            // success rather than missing_crash_video_recorder.
                            if (!renders_with_directx()) {
                                return error::success;
                            }
                            auto const recorder = recorder_holder::get();
                            if (!recorder) {
                                return error::missing_crash_video_recorder;
                            }
                            recorder->stop_recording();
                            return error::success;
                        });
}

CVL_API void cvl_notify_change_game_resolution(void) {
    guarded_call("cvl_notify_change_game_resolution", [] {
        if (!renders_with_directx()) {
            return;
        }
        auto const recorder = recorder_holder::get();
        // A missing recorder or one that is not ready ends the call quietly: nothing is logged or
        // broadcast.
        if (!recorder || !recorder->is_ready()) {
            return;
        }
        corvelin::log::global_log.log(corvelin::log::info, "Notify game resolution changed");
        // A missing shared-memory module is skipped silently here, while cvl_stop_recording treats
        // it as an error.
        if (auto const shared_memory = shared_memory_holder::get()) {
            shared_memory->broadcast_resolution_changed();
        }
    });
}

CVL_API void cvl_set_file_compression_function(cvl_compression_function function) {
    guarded_call("cvl_set_file_compression_function", [function] {
        // The host pointer is stored before the compressor is pointed at the trampoline, so once
        // hooked there is already a function to read. When null is stored, the trampoline just
        // answers false until the compressor is unhooked on the next line.
        host_compression_function.store(function);
        corvelin::compressor_impl::unreal_zlib::set_compressor_fn(function != nullptr ? &call_host_compression_function
                                                                                       : nullptr);
    });
}

CVL_API cvl_error_code cvl_compress_data(void* destination, int* destination_length, void const* source,
                                         int source_length) {
    return guarded_call("cvl_compress_data", cvl_error_code{error::success}, [&]() -> cvl_error_code {
        // The length is passed by reference, so compress can update the caller's value in place. A
        // NULL length pointer skips compression but still returns success.
        if (destination_length != nullptr) {
            corvelin::compressor_impl::unreal_zlib::compress(destination, *destination_length, source,
                                                             source_length);
        }
        return error::success;
    });
}
