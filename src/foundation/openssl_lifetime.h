#pragma once

namespace corvelin {

// OpenSSL frees its whole state from an exit handler of its own, which runs
// while a game that quits still has threads in the library: the transfer
// driver's, or a host thread in the middle of a request. Called before the
// library's first use of OpenSSL and before its teardown at exit is
// registered, this initialises it without that handler, so its state lasts
// until the process is gone. Where another user of OpenSSL in the process
// initialised it first, that user's choice stands: its handler, registered
// earlier, runs after the library's teardown.
void keep_openssl_until_process_end() noexcept;

}  // namespace corvelin
