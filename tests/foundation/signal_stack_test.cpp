/*
 * Tests thread_signal_stack, an object that gives its thread an alternate signal stack of
 * thread_signal_stack::size bytes while it lives, unless the thread already has one. It also
 * checks that thread pool workers run with such a stack. Each check reads the thread's current
 * setting through sigaltstack.
 */
#include "foundation/signal_stack.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <thread>
#include <vector>

#include "foundation/thread_pool.h"

namespace {

stack_t current_signal_stack() {
    stack_t stack{};
    // Passing null as the new stack only queries the current one.
    sigaltstack(nullptr, &stack);
    return stack;
}

TEST(ThreadSignalStack, GivesTheThreadAStackForItsLifeAndRemovesIt) {
    std::thread([] {
        // A sanitizer may have given the thread one already.
        stack_t const disable{nullptr, SS_DISABLE, 0};
        ASSERT_EQ(sigaltstack(&disable, nullptr), 0);
        {
            // The thread's stack is turned off at this point, so the object installs its own.
            corvelin::thread_signal_stack const signal_stack;
            stack_t const installed = current_signal_stack();
            EXPECT_EQ(installed.ss_flags & SS_DISABLE, 0);
            EXPECT_EQ(installed.ss_size, corvelin::thread_signal_stack::size);
        }
        // Leaving the scope turns the stack off again.
        EXPECT_NE(current_signal_stack().ss_flags & SS_DISABLE, 0);
    }).join();
}

TEST(ThreadSignalStack, KeepsAStackTheThreadAlreadyHas) {
    std::thread([] {
        std::vector<char> own(64 * 1024);
        stack_t const hosts{own.data(), 0, own.size()};
        ASSERT_EQ(sigaltstack(&hosts, nullptr), 0);
        {
            corvelin::thread_signal_stack const signal_stack;
            // A stack installed beforehand is neither replaced nor removed by the object.
            EXPECT_EQ(current_signal_stack().ss_sp, own.data());
        }
        EXPECT_EQ(current_signal_stack().ss_sp, own.data());
        // The stack is turned off before the thread returns, because own is freed when the lambda
        // ends and must not stay registered.
        stack_t const disable{nullptr, SS_DISABLE, 0};
        sigaltstack(&disable, nullptr);
    }).join();
}

TEST(ThreadSignalStack, ThreadPoolWorkersRunWithOne) {
    corvelin::thread_pool pool(2, {}, {});
    std::promise<stack_t> seen;
    pool.register_task([](std::promise<stack_t>* out) { out->set_value(current_signal_stack()); }, &seen);
    // Blocks until a worker has run the task and reported its own setting.
    stack_t const stack = seen.get_future().get();
    EXPECT_EQ(stack.ss_flags & SS_DISABLE, 0);
}

}  // namespace
