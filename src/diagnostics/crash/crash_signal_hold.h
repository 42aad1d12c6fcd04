#pragma once

#include <signal.h>

#include <cstdint>

// What the crash path does with the signals that come in while it runs. It
// holds them, so that no host handler runs in the middle of the files, but
// not those the kernel forces through a hold: a fault, a trap or a seccomp
// filter's SIGSYS raised by the crash path's own steps. Held, such a signal
// would not wait: the kernel would put back its default action and end the
// process, taking away the host's answer (a sandbox's SIGSYS handler that
// turns a refused call into an error) and the dump with it. Host code later
// on the crash path runs with the mask the thread had at the handler's entry
// (the mask at the fault plus what the kernel added: the crash signals on
// the library's own path, the hook's own signal on a hook's): whatever it
// starts inherits that, not the hold, and a signal that came in meanwhile
// reaches the host's handler then.
namespace corvelin::crash_signal_hold {

// Signals the kernel forces through: SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGTRAP and SIGSYS.
inline constexpr std::uint64_t forced =
    (std::uint64_t{1} << (SIGSEGV - 1)) | (std::uint64_t{1} << (SIGBUS - 1)) | (std::uint64_t{1} << (SIGILL - 1)) |
    (std::uint64_t{1} << (SIGFPE - 1)) | (std::uint64_t{1} << (SIGTRAP - 1)) | (std::uint64_t{1} << (SIGSYS - 1));

// Every signal but the forced ones.
inline constexpr std::uint64_t held = ~forced;

// While it lives, the calling thread holds `held`, and the mask it had is
// kept for host code. One at a time: the caller holds the crash-dump lock.
class hold {
public:
    hold() noexcept;
    ~hold();

    hold(hold const&) = delete;
    hold& operator=(hold const&) = delete;
};

// While it lives, inside a hold, the thread has the mask it had at the
// handler's entry, for host code; a signal that came in since is delivered
// as it begins.
class host_mask {
public:
    host_mask() noexcept;
    ~host_mask();

    host_mask(host_mask const&) = delete;
    host_mask& operator=(host_mask const&) = delete;
};

}  // namespace corvelin::crash_signal_hold
