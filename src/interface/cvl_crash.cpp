#include "corvelin/cvl_crash.h"

#include <cerrno>
#include <string>

#include "diagnostics/crash_handler.h"
#include "diagnostics/crash_syscalls.h"
#include "diagnostics/crash_text.h"
#include "foundation/c_boundary.h"
#include "foundation/log.h"
#include "foundation/singleton.h"

namespace {

// Host memory read at crash time may be anything: it is read through the
// kernel, which answers a short count instead of faulting.
std::size_t copy_host_memory(void const* from, void* to, std::size_t size) noexcept {
    iovec local{to, size};
    iovec remote{const_cast<void*>(from), size};
    long const copied = corvelin::crash_sys::process_vm_readv(corvelin::crash_sys::getpid(), &local, &remote);
    return copied > 0 ? static_cast<std::size_t>(copied) : 0;
}

// The trailing shadow-stack words of the record are not the host's to give.
constexpr std::size_t shadow_stack_bytes = 32;

}  // namespace

CVL_API void cvl_init_crash_handler(char const* crash_dir) {
    corvelin::guarded_call("cvl_init_crash_handler", [&] {
        corvelin::log::global_log.log(corvelin::log::info, "Initiating crash handler; Crash dir: {}", crash_dir);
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
