#pragma once

#include <atomic>

#include "foundation/process_mark.h"

namespace corvelin {

// The process that started a set of modules. A child forked from it has
// the modules in its memory, not their threads: shutting them down there
// would join threads it does not have, and the crash that follows would
// write its dump over its parent's. Told apart by the process's mark, so a
// later process given the owner's id is not taken for it.
class module_owner {
public:
    // A start call: this process owns the modules from now on, unless they
    // are still another process's, which it keeps them.
    void claim() noexcept;

    // Whether the modules are another process's: this one was forked from a
    // process that had started them and not shut them down.
    bool elsewhere() const noexcept;

    // The owner has shut the modules down: whichever process starts them
    // next owns them.
    void give_up() noexcept;

private:
    std::atomic<process_mark::mark> owner_{0};  // 0: none
};

}  // namespace corvelin
