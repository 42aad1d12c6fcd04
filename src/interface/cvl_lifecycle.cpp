#include "corvelin/cvl_lifecycle.h"

#include <chrono>
#include <exception>
#include <memory>

#include "config/settings.h"
#include "diagnostics/crash_video.h"
#include "diagnostics/crash/crash_handler.h"
#include "diagnostics/device_id.h"
#include "diagnostics/log_streamer.h"
#include "diagnostics/shared_mem.h"
#include "diagnostics/system_info.h"
#include "diagnostics/unix_profiler.h"
#include "foundation/c_boundary.h"
#include "foundation/error.h"
#include "foundation/exclusive_turn.h"
#include "foundation/graphic_utils.h"
#include "foundation/log.h"
#include "foundation/module_owner.h"
#include "foundation/singleton.h"
#include "http_comm/http_worker.h"
#include "session/match_session_manager.h"

using corvelin::guarded_call;

namespace {

// The held module, or null when it could not be made.
template <class Module>
std::shared_ptr<Module> make_module() {
    try {
        return corvelin::singleton<Module>::create();
    } catch (std::exception const& failure) {
        corvelin::log::global_log.log(corvelin::log::error, "A module could not be made: {}", failure.what());
        return nullptr;
    }
}

// Start-up and shutdown, of both levels, run one at a time: interleaved, a
// shutdown could release what a start-up just made while the start-up still
// answers success, or stop the log streamer between its making and its
// start. A second caller waits for the first, longer than the longest call
// (a shutdown waiting out two log uploads of 10 s each), and is refused
// past that. Never freed: a host thread may still be calling at exit.
corvelin::exclusive_turn& start_and_shutdown_turn() {
    static auto* const turn = new corvelin::exclusive_turn(std::chrono::seconds(30));
    return *turn;
}

// The process that started each level. Constant-initialised and never
// destroyed: a forked child reads them as its parent left them.
corvelin::module_owner base_modules_owner;
corvelin::module_owner main_modules_owner;

// In a process other than the one that started them (a forked child,
// whatever id the system gave it), the modules are left as they stand, with
// their threads and files. Checked before the turn, which a thread of the
// parent may have held at the fork.
bool left_to_their_owner(corvelin::module_owner const& owner, char const* function_name) {
    if (!owner.elsewhere()) {
        return false;
    }
    corvelin::log::global_log.log(corvelin::log::info,
                                  "{}: the modules belong to the process that started them, which this one was "
                                  "forked from; left as they stand",
                                  function_name);
    return true;
}

}  // namespace

CVL_API cvl_error_code cvl_initiate_base_modules(void) {
    return guarded_call("cvl_initiate_base_modules", cvl_error_code{corvelin::error::failed_to_create_log_streamer},
                        []() -> cvl_error_code {
                            auto const turn = start_and_shutdown_turn().take();
                            if (!turn) {
                                return corvelin::error::start_or_shutdown_in_progress;
                            }
                            base_modules_owner.claim();
                            if (auto const worker = corvelin::http_comm::startup_worker();
                                worker != corvelin::error::success) {
                                return worker;
                            }
                            auto const streamer = corvelin::singleton<corvelin::log_streamer::service>::create();
                            if (!streamer) {
                                return corvelin::error::failed_to_create_log_streamer;
                            }
                            // A streamer that already runs answers 64: nothing to do then.
                            streamer->start();
                            return corvelin::error::success;
                        });
}

CVL_API cvl_error_code cvl_shutdown_base_modules(void) {
    return guarded_call("cvl_shutdown_base_modules", cvl_error_code{corvelin::error::success}, []() -> cvl_error_code {
        if (left_to_their_owner(base_modules_owner, "cvl_shutdown_base_modules")) {
            return corvelin::error::success;
        }
        auto const turn = start_and_shutdown_turn().take();
        if (!turn) {
            return corvelin::error::start_or_shutdown_in_progress;
        }
        // First, so that the final upload still has a transport. A host log
        // callback on the upload thread may hold the streamer right now, so
        // the holder's reference need not be the last: the wait for the
        // final upload happens here in any case.
        using streamer_holder = corvelin::singleton<corvelin::log_streamer::service>;
        if (auto const streamer = streamer_holder::get()) {
            streamer_holder::destroy();
            streamer->stop_and_wait();
        }
        auto const worker = corvelin::http_comm::shutdown_worker();
        base_modules_owner.give_up();
        return worker;
    });
}

CVL_API cvl_error_code cvl_initiate_main_modules(uint8_t graphics_api) {
    namespace error = corvelin::error;
    return guarded_call("cvl_initiate_main_modules", cvl_error_code{error::failed_to_create_shared_memory_manager},
                        [graphics_api]() -> cvl_error_code {
                            auto const turn = start_and_shutdown_turn().take();
                            if (!turn) {
                                return error::start_or_shutdown_in_progress;
                            }
                            main_modules_owner.claim();
                            auto const shared_memory = make_module<corvelin::shared_mem::unix_impl>();
                            if (!shared_memory) {
                                return error::failed_to_create_shared_memory_manager;
                            }
                            shared_memory->publish_for_crash();
                            if (!make_module<corvelin::device_idz::unix_impl>()) {
                                return error::failed_to_create_device_id_module;
                            }
                            corvelin::grph_api::set(corvelin::graphics_api{graphics_api});
                            if (!make_module<corvelin::crash_video::null_recorder>()) {
                                return error::failed_to_create_video_recorder_manager;
                            }
                            if (!make_module<corvelin::profiler::unix_profiler>()) {
                                return error::failed_to_create_profiling_manager;
                            }
                            return error::success;
                        });
}

CVL_API void cvl_shutdown_main_modules(void) {
    guarded_call("cvl_shutdown_main_modules", [] {
        if (left_to_their_owner(main_modules_owner, "cvl_shutdown_main_modules")) {
            return;
        }
        auto const turn = start_and_shutdown_turn().take();
        if (!turn) {
            return;
        }
        // The gathering's callbacks belong to the modules' run: none may
        // start once shutdown has returned.
        corvelin::sys_info::stop_gatherer();
        // Released in this order.
        // The profiler first, its threads stopped here for good even when
        // another user still holds it: no upload may start once shutdown
        // returned.
        using profiler_holder = corvelin::singleton<corvelin::profiler::unix_profiler>;
        if (auto const profiler = profiler_holder::get()) {
            profiler_holder::destroy();
            profiler->shut_down();
        }
        // Answers still in flight keep the manager they were sent by.
        corvelin::singleton<corvelin::match_session::manager>::destroy();
        corvelin::singleton<corvelin::crash_video::null_recorder>::destroy();
        corvelin::singleton<corvelin::device_idz::unix_impl>::destroy();
        corvelin::singleton<corvelin::shared_mem::unix_impl>::destroy();
        // Last: a crash during the releases above still leaves a dump.
        corvelin::singleton<corvelin::crash_handler::unix_impl>::destroy();
        main_modules_owner.give_up();
    });
}

CVL_API void cvl_engine_tick(void) {}
