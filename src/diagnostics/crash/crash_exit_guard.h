#pragma once

// Host code may call exit() while the library handles a crash: the host's
// log callback, given the crash's lines, or whatever it calls. The process
// would then end with the status exit() was given, and a launcher or a
// crash-report step would see a clean quit. An exit handler registered at
// install ends it by the crash's signal instead; the dump is written by
// then. Another thread's exit() waits for the handling to end (8 s at
// most) before it ends the process the same way. _exit() and the
// exit_group system call run no handler: nothing can stand in their way.
namespace corvelin::crash_exit_guard {

// Registers the exit handler, once per process.
void install() noexcept;

// While it lives, a crash by `signal` is being handled on this thread:
// exit() ends the process by that signal. The host's own crash hook gets
// control back from the library when it ends; the library's own handler
// ends the process.
class crash_under_way {
public:
    explicit crash_under_way(int signal) noexcept;
    ~crash_under_way();

    crash_under_way(crash_under_way const&) = delete;
    crash_under_way& operator=(crash_under_way const&) = delete;
};

}  // namespace corvelin::crash_exit_guard
