#pragma once

#include <signal.h>

#include <string>

#include "diagnostics/crash/crash_text.h"
#include "diagnostics/crash/thread_capture.h"

// The library's own minidump layer: where dumps go, the handler that writes
// them on a crash signal or on request, and the callback it calls after each.
namespace corvelin::crash {

// The folder that receives the dumps and, during the dump callback, the path
// of the dump just written.
class minidump_descriptor {
public:
    explicit minidump_descriptor(std::string const& directory);

    char const* directory() const noexcept { return directory_.c_str(); }
    char const* path() const noexcept { return path_.c_str(); }

private:
    friend class exception_handler;

    crash_text_utils::path_text directory_;
    crash_text_utils::path_text path_;
};

enum class dump_outcome {
    failed,
    // Written, but without part of what a dump holds; the crash log says
    // what and why.
    incomplete,
    whole,
};

// Called after each dump attempt, on the crashing thread, with the result
// of the attempt; answers whether the dump was handled. It runs at crash
// time: async-signal-safe code only.
using minidump_callback = bool (*)(minidump_descriptor const& descriptor, void* context, dump_outcome outcome);

class exception_handler {
public:
    // With `install_handlers`, the handler catches SIGSEGV, SIGABRT, SIGFPE,
    // SIGILL, SIGBUS and SIGTRAP on an alternate signal stack, keeping the
    // previous handlers, which its destruction puts back where the library's
    // handler is still in place (a hook the host installed since stays). One handler at a
    // time can hold the signals. The folder is created now if missing, and
    // again at each dump.
    exception_handler(minidump_descriptor const& descriptor, minidump_callback callback, void* callback_context,
                      bool install_handlers);
    // Retires the handler; what a crash writes with is freed only when no
    // crash is left under way.
    ~exception_handler();

    // Puts the previous handlers back where the library's is still in
    // place, so that no crash from now on reaches this handler, then waits for the crashes already under way (see
    // crash_exit_guard). True when none is left and the handler may be
    // destroyed; false when a crash may still write with it: it is kept.
    bool retire() noexcept;

    exception_handler(exception_handler const&) = delete;
    exception_handler& operator=(exception_handler const&) = delete;

    // Writes a minidump for the signal, its information and the crashed
    // thread's context (a ucontext_t), then calls the callback, the other
    // threads still held; answers the callback's answer. The caller holds
    // the crash-dump lock and runs on the crash stack.
    bool handle_signal(int signal, siginfo_t* info, void* context) noexcept;

    // Why the folder could not be created at construction; 0 when it exists.
    int folder_error() const noexcept { return folder_error_; }

private:
    // The new file's descriptor, or the negated error number.
    int create_dump_file() noexcept;
    // The next name for a dump, "crash-<pid>-<time>-<sequence>.dmp", into
    // the descriptor's path; false when it does not fit.
    bool next_dump_name() noexcept;
    // Gives the whole dump in `fd` its name, the descriptor's path; 0, or
    // the negated error number.
    int name_dump_file(int fd) noexcept;
    // The callback's answer for the outcome, or without one whether a dump
    // was written.
    bool call_back(dump_outcome outcome) noexcept;

    minidump_descriptor descriptor_;
    int folder_error_ = 0;
    minidump::secret_range arguments_and_environment_;
    // Where the dump is written under a name ("<path>.tmp") until it is
    // whole; empty for a dump written without a name.
    crash_text_utils::path_text unfinished_path_;
    minidump_callback callback_;
    void* callback_context_;
    thread_capture::arena* arena_;
    bool handlers_installed_ = false;
};

// Puts the default action back for every crash signal: from then on a fault
// ends the process.
void restore_default_crash_actions() noexcept;

}  // namespace corvelin::crash
