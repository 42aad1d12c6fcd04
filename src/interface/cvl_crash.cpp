#include "corvelin/cvl_crash.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "diagnostics/crash/crash_handler.h"
#include "diagnostics/crash/crash_text.h"
#include "diagnostics/crash/own_memory.h"
#include "foundation/c_boundary.h"
#include "foundation/log.h"
#include "foundation/singleton.h"

namespace {

// Host memory read at crash time may be anything: it is read in a way that
// answers a short count instead of faulting.
std::size_t copy_host_memory(void const* from, void* to, std::size_t size) noexcept {
    return corvelin::own_memory::read(reinterpret_cast<std::uint64_t>(from), to, size);
}

// The trailing shadow-stack words of the record are not the host's to give.
constexpr std::size_t shadow_stack_bytes = 32;

}  // namespace

CVL_API void cvl_init_crash_handler(char const* crash_dir) {
    corvelin::guarded_call("cvl_init_crash_handler", [&] {
        corvelin::log::global_log.log(corvelin::log::info, "Initiating crash handler; Crash dir: {}",
                                      crash_dir != nullptr ? crash_dir : "");
        if (crash_dir == nullptr || *crash_dir == '\0') {
            corvelin::log::global_log.log(corvelin::log::error, "No crash handler installed: no crash folder given");
            return;
        }
        corvelin::singleton<corvelin::crash_handler::unix_impl>::create(std::string(crash_dir));
    });
}

CVL_API bool cvl_handle_crash(int signal, siginfo_t* info, ucontext_t* context) {
    // The host's handler may look at errno once this returns.
    int const saved_errno = errno;
    bool const handled = corvelin::guarded_call("cvl_handle_crash", false, [&] {
        if (context == nullptr) {
            if (!corvelin::crash_handler::crash_handler_installed()) {
                corvelin::log::deliver_line(corvelin::log::error, "Unix crash handler uninitialized");
            }
            return false;
        }
        ucontext_t context_copy;
        corvelin::crash_text_utils::zero_bytes(&context_copy, sizeof(context_copy));
        copy_host_memory(context, &context_copy, sizeof(context_copy) - shadow_stack_bytes);
        siginfo_t info_copy;
        corvelin::crash_text_utils::zero_bytes(&info_copy, sizeof(info_copy));
        if (info != nullptr) {
            copy_host_memory(info, &info_copy, sizeof(info_copy));
        }
        if (!corvelin::crash_handler::handle_crash_with_installed_handler(signal, info != nullptr ? &info_copy : nullptr,
                                                                          &context_copy)) {
            corvelin::log::deliver_line(corvelin::log::error, "Unix crash handler uninitialized");
            return false;
        }
        return true;
    });
    errno = saved_errno;
    return handled;
}
