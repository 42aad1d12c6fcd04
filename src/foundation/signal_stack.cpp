/*
 * Installs a guarded alternate signal stack on the calling thread when it has none, either tied to
 * a thread_signal_stack object or kept for the process's life.
 */
#include "foundation/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace corvelin {

namespace {

std::size_t page_size() noexcept {
    long const size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

bool has_signal_stack() noexcept {
    stack_t current{};
    // Only queries; a stack flagged SS_DISABLE counts as none.
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

// The lowest page stays inaccessible, so an overflow of the signal stack
// itself faults instead of running into a neighbouring mapping.
void* map_and_install() noexcept {
    std::size_t const guard = page_size();
    void* const mapping = mmap(nullptr, guard + thread_signal_stack::size, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    mprotect(mapping, guard, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + guard;
    stack.ss_size = thread_signal_stack::size;
    // When installing fails, the mapping is unmapped at once and null tells the caller that
    // nothing was installed.
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, guard + thread_signal_stack::size);
        return nullptr;
    }
    return mapping;
}

}  // namespace

thread_signal_stack::thread_signal_stack() noexcept {
    if (!has_signal_stack()) {
        mapping_ = map_and_install();
    }
}

thread_signal_stack::~thread_signal_stack() {
    if (mapping_ == nullptr) {
        return;
    }
    stack_t current{};
    // The stack is disabled only while this mapping is still the installed one, so a stack set up
    // afterwards by other code stays; the guard-page offset matches how map_and_install set ss_sp.
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char*>(mapping_) + page_size()) {
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
    }
    munmap(mapping_, page_size() + size);
}

bool ensure_signal_stack_for_process_life() noexcept {
    // The mapping's address is not kept anywhere, so it is never unmapped.
    return has_signal_stack() || map_and_install() != nullptr;
}

}  // namespace corvelin
