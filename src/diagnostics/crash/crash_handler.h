#pragma once

#include <signal.h>
#include <ucontext.h>

#include <memory>
#include <string>

#include "diagnostics/crash/exception_handler.h"
#include "foundation/singleton.h"

namespace corvelin::crash_handler {

// The process's crash handler: from its construction to its destruction a
// crash signal leaves a minidump named "UE4Minidump.dmp" in the folder it
// was made with; the host's crash hook, through `handle_crash`, also gets
// "additional_info.json" and "DxDiagOutput.txt" in the crash folder setting.
class unix_impl : public singleton<unix_impl> {
public:
    explicit unix_impl(std::string const& crash_folder);
    virtual ~unix_impl();

    unix_impl(unix_impl const&) = delete;
    unix_impl& operator=(unix_impl const&) = delete;

    // Writes the two side files, then the minidump, for the signal, its
    // information and the crashed thread's context; always true. Runs at
    // crash time: async-signal-safe, and on the crash stack from the moment
    // it holds the crash-dump lock. The two records are the caller's: they
    // are read without faulting, whatever the pointers hold.
    bool handle_crash(int signal, siginfo_t const* info, ucontext_t const* context) noexcept;

private:
    // Kept, not destroyed, should a crash still write with it when this
    // handler is destroyed.
    std::unique_ptr<crash::exception_handler> exception_handler_;
};

// `handle_crash` of the installed handler, found without the singleton's
// holder (whose shared-pointer operations may lock); false when there is none.
bool handle_crash_with_installed_handler(int signal, siginfo_t const* info, ucontext_t const* context) noexcept;

// Whether a handler is installed; lock-free, for the crash path.
bool crash_handler_installed() noexcept;

// The crash path's copy of the crash folder setting; the setting's writer
// publishes every new value here, as the crash path may not read settings.
void publish_side_file_folder(std::string const& folder);

}  // namespace corvelin::crash_handler
