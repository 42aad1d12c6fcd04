#include "diagnostics/crash/crash_stack.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

#include "diagnostics/crash/crash_signal_hold.h"
#include "diagnostics/crash/crash_syscalls.h"

// Calls `function(argument)` with the stack pointer at `stack_top` and
// returns on the caller's stack. The frame pointer chain runs on into the
// caller's frames, so unwinders still see where the call came from.
extern "C" void corvelin_call_on_stack(void (*function)(void*), void* argument, void* stack_top) noexcept;

__asm__(
    ".pushsection .text\n"
    ".p2align 4\n"
    ".globl corvelin_call_on_stack\n"
    ".hidden corvelin_call_on_stack\n"
    ".type corvelin_call_on_stack, @function\n"
    "corvelin_call_on_stack:\n"
    "    .cfi_startproc\n"
    "    pushq %rbp\n"
    "    .cfi_def_cfa_offset 16\n"
    "    .cfi_offset %rbp, -16\n"
    "    movq %rsp, %rbp\n"
    "    .cfi_def_cfa_register %rbp\n"
    "    movq %rdx, %rsp\n"
    "    movq %rdi, %rax\n"
    "    movq %rsi, %rdi\n"
    "    callq *%rax\n"
    "    movq %rbp, %rsp\n"
    "    popq %rbp\n"
    "    .cfi_def_cfa %rsp, 8\n"
    "    ret\n"
    "    .cfi_endproc\n"
    ".size corvelin_call_on_stack, .-corvelin_call_on_stack\n"
    ".popsection\n");

namespace corvelin::crash_stack {

namespace {

constexpr std::size_t guard_size = 4096;

// The top of the stack; null until it is mapped.
std::atomic<unsigned char*> stack_top{nullptr};

struct stack_call {
    void (*function)(void*);
    void* argument;
};

// On the crash stack: off it, the signal stack can be set aside, which the
// kernel refuses while a thread runs on it.
void call_without_signal_stack(void* raw_call) {
    stack_call const& call = *static_cast<stack_call const*>(raw_call);
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    stack_t signal_stack{};
    bool const set_aside = crash_sys::sigaltstack(&none, &signal_stack) == 0;
    call.function(call.argument);
    if (set_aside) {
        crash_sys::sigaltstack(&signal_stack, nullptr);
    }
}

}  // namespace

bool reserve() noexcept {
    if (stack_top.load() != nullptr) {
        return true;
    }
    void* const mapping = mmap(nullptr, guard_size + size, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    // An overflow faults on the page below instead of running into whatever
    // is mapped there.
    mprotect(mapping, guard_size, PROT_NONE);
    unsigned char* expected = nullptr;
    if (!stack_top.compare_exchange_strong(expected, static_cast<unsigned char*>(mapping) + guard_size + size)) {
        munmap(mapping, guard_size + size);
    }
    return true;
}

void run(void (*function)(void*), void* argument) noexcept {
    crash_signal_hold::hold const held;
    unsigned char* const top = stack_top.load();
    if (top == nullptr) {
        function(argument);
        return;
    }
    stack_call call{function, argument};
    corvelin_call_on_stack(&call_without_signal_stack, &call, top);
}

}  // namespace corvelin::crash_stack
