#pragma once

// How the crash path ends the process when host code would keep it from
// ending by its crash signal.
namespace corvelin::crash_end {

// The signal's default action in place of whatever handler it has, the
// signal let through on the calling thread alone and raised on it: the
// kernel ends the whole process by it, whatever any other thread is waiting
// for. By SIGKILL should the default action of `signal` not end a process.
// Raw system calls only: it also serves a thread the C library does not know.
[[noreturn]] void end_process_by(int signal) noexcept;

// Whether a crash by `signal` ends the process: SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGTRAP, SIGSYS and SIGABRT. A host's hook given any other signal
// asks for a report and goes on afterwards.
bool is_crash_signal(int signal) noexcept;

}  // namespace corvelin::crash_end
