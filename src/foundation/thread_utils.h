#pragma once

#include <thread>

namespace corvelin {

// A module may be released by the last user holding it, which can be the
// module's own thread: joining there would deadlock, so that one is detached.
inline void join_unless_current(std::thread& thread) {
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace corvelin
