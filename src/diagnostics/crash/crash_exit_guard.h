#pragma once

// Host code may call exit() while the library handles a crash: the host's
// log callback, given the crash's lines, a host's signal handler that runs
// once the crash path lets signals through, or the game's main thread
// returning from main as a worker crashes. The process would then end with
// the status exit() was given, and a launcher or a crash-report step would
// see a clean quit; the dump, half written, would be lost. An exit handler,
// registered at install to run before the library's teardown at exit, ends
// the process by the crash's signal instead: at once on the thread handling
// the crash, its files written by then; on any other thread once the
// handling ends (8 s at most). A crash through the library's own handler
// stays under way until the process ends. The crash handler is not torn
// down at exit: a crash while the process exits (games often crash at quit)
// still gets its dump, and the last of the library's code that exit runs
// waits for it in the same way. A crash that begins after that code has run
// can no longer be waited for: it keeps the process's other threads stopped
// from its dump on and ends the process by its signal itself, on both
// paths. A report a host's hook asked for (a signal that is no crash
// signal) is waited for as well, and then exit goes on with its status.
// _exit() and the exit_group system call run no handler: nothing can stand
// in their way.
namespace corvelin::crash_exit_guard {

// Registers the exit handler, once per process.
void install() noexcept;

// Whether the process is exiting: from the exit handler or the teardown at
// exit on, whichever comes first, unless the library is being unloaded
// instead (dlclose runs the library's exit handlers and teardown too, after
// its finalizer, on the thread that ran it). The crash handler is then kept
// as it stands.
bool process_exiting() noexcept;

// Whether the process's exit has run the last of the library's code: from
// then on nothing holds it, and a thread let go would end the process with
// exit's status before a crash ends it by its signal.
bool exit_past_library_code() noexcept;

// For a teardown of the crash handler, once no crash coming in from now on
// can reach what it frees: waits for the crashes already under way, 8 s at
// most, as a second crashing thread waits, and answers whether none is left,
// so that what they use may be freed. On the thread handling a crash (host
// code given the crash's lines) it answers false at once.
bool settle_crashes_before_teardown() noexcept;

}  // namespace corvelin::crash_exit_guard
