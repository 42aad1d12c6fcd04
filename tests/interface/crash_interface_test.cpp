#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "corvelin/corvelin_core.h"
#include "diagnostics/crash_handler.h"
#include "foundation/singleton.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace {

void hosts_own_handler(int) {}

void (*handler_of(int signal))(int) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

// The crash handler holds the crash signals from its install until the main
// modules shut down, released last, and then gives back the host's handlers.
TEST(CrashInterface, ShutdownOfTheMainModulesReleasesTheHandlerAndRestoresTheHostsHandlers) {
    corvelin::test::scratch_dir scratch;
    int const signals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
    for (int signal : signals) {
        struct sigaction own {};
        own.sa_handler = hosts_own_handler;
        sigaction(signal, &own, nullptr);
    }
    ASSERT_EQ(cvl_initiate_main_modules(4), 0);
    cvl_init_crash_handler((scratch / "dumps").c_str());
    ASSERT_NE(corvelin::singleton<corvelin::crash_handler::unix_impl>::get(), nullptr);
    for (int signal : signals) {
        EXPECT_NE(handler_of(signal), &hosts_own_handler) << signal;
    }
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    EXPECT_EQ(stack.ss_flags & SS_DISABLE, 0) << "the installing thread has a signal stack";

    cvl_shutdown_main_modules();
    EXPECT_EQ(corvelin::singleton<corvelin::crash_handler::unix_impl>::get(), nullptr);
    for (int signal : signals) {
        EXPECT_EQ(handler_of(signal), &hosts_own_handler) << signal;
    }
}

TEST(CrashInterface, NoFolderInstallsNoHandler) {
    cvl_init_crash_handler(nullptr);
    cvl_init_crash_handler("");
    EXPECT_EQ(corvelin::singleton<corvelin::crash_handler::unix_impl>::get(), nullptr);
}

// Without a handler the host learns why from its log, context or none.
TEST(CrashInterface, HandleCrashWithoutAHandlerLogsItAndAnswersFalse) {
    corvelin::test::log_capture capture(CVL_LOG_ERROR);
    ucontext_t context{};
    for (ucontext_t* given : {&context, static_cast<ucontext_t*>(nullptr)}) {
        SCOPED_TRACE(given != nullptr ? "with a context" : "without a context");
        capture.clear();
        EXPECT_FALSE(cvl_handle_crash(SIGSEGV, nullptr, given));
        EXPECT_EQ(capture.lines(), (std::vector<std::pair<cvl_log_severity, std::string>>{
                                       {CVL_LOG_ERROR, "Unix crash handler uninitialized"}}));
    }
}

}  // namespace
