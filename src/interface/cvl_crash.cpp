/*
 * Exposes the crash handler to the host through two C calls. One builds the handler singleton for
 * a crash folder, and the other hands a signal to whichever handler is installed. Both run inside
 * guarded_call, which supplies a fallback result (false for the signal call) when the body throws.
 */
#include "corvelin/cvl_crash.h"

#include <cerrno>
#include <string>

#include "diagnostics/crash/crash_handler.h"
#include "foundation/c_boundary.h"
#include "foundation/log.h"
#include "foundation/singleton.h"

CVL_API void cvl_init_crash_handler(char const* crash_dir) {
    corvelin::guarded_call("cvl_init_crash_handler", [&] {
        corvelin::log::global_log.log(corvelin::log::info, "Initiating crash handler; Crash dir: {}",
                                      crash_dir != nullptr ? crash_dir : "");
        // A null or empty folder leaves no handler installed. The call returns void, so the only
        // trace is the error line in the log.
        if (crash_dir == nullptr || *crash_dir == '\0') {
            corvelin::log::global_log.log(corvelin::log::error, "No crash handler installed: no crash folder given");
            return;
        }
        // The handler is created with its own std::string copy of the folder path.
        corvelin::singleton<corvelin::crash_handler::unix_impl>::create(std::string(crash_dir));
    });
}

CVL_API bool cvl_handle_crash(int signal, siginfo_t* info, ucontext_t* context) {
    // The host's handler may look at errno once this returns.
    int const saved_errno = errno;
    bool const handled = corvelin::guarded_call("cvl_handle_crash", false, [&] {
        // A null context is always refused. The "uninitialized" line is logged only when no
        // handler is installed at all.
        if (context == nullptr) {
            if (!corvelin::crash_handler::crash_handler_installed()) {
                corvelin::log::deliver_line(corvelin::log::error, "Unix crash handler uninitialized");
            }
            return false;
        }
        if (!corvelin::crash_handler::handle_crash_with_installed_handler(signal, info, context)) {
            corvelin::log::deliver_line(corvelin::log::error, "Unix crash handler uninitialized");
            return false;
        }
        return true;
    });
    // Restored after guarded_call returns, so the guarded fallback path also leaves errno as the
    // host had it.
    errno = saved_errno;
    return handled;
}
