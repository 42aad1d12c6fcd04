#pragma once

#include "foundation/signal_stack.h"

namespace corvelin {

// What every thread the library starts sets up first, for its lifetime: an
// alternate signal stack, and the mark by which the library's own code knows
// it runs on one of its threads. Shutdown waits for those threads to end, so
// nothing on them may wait for a start-up or shutdown call to finish.
// Put one at the top of every thread entry point the library starts.
class library_thread {
public:
    library_thread() noexcept;
    ~library_thread();

    library_thread(library_thread const&) = delete;
    library_thread& operator=(library_thread const&) = delete;

private:
    thread_signal_stack const signal_stack_;
};

// True on a thread the library started, from its entry point on.
bool on_library_thread() noexcept;

}  // namespace corvelin
