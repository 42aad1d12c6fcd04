/*
 * Records which process owns the modules in one atomic mark, where 0 means none. Only
 * compare-and-swap changes it, so a forked child can neither take over nor clear its parent's
 * mark.
 */
#include "foundation/module_owner.h"

namespace corvelin {

void module_owner::claim() noexcept {
    process_mark::mark expected = 0;
    owner_.compare_exchange_strong(expected, process_mark::of_this_process());
}

bool module_owner::elsewhere() const noexcept {
    process_mark::mark const owner = owner_.load();
    return owner != 0 && !process_mark::is_this_process(owner);
}

void module_owner::give_up() noexcept {
    process_mark::mark expected = process_mark::of_this_process();
    owner_.compare_exchange_strong(expected, 0);
}

}  // namespace corvelin
