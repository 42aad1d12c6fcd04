#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "corvelin/corvelin_core.h"
#include "diagnostics/crash/crash_handler.h"
#include "foundation/singleton.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace {

void hosts_own_handler(int) {}

void hosts_crash_hook(int, siginfo_t*, void*) {}

void (*handler_of(int signal))(int) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

int const crash_signals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};

// A host with handlers of its own for the crash signals starts the main
// modules and installs the crash handler.
class CrashHandlerOverHostsHandlers : public ::testing::Test {
protected:
    void SetUp() override {
        for (int signal : crash_signals) {
            struct sigaction own {};
            own.sa_handler = hosts_own_handler;
            sigaction(signal, &own, nullptr);
        }
        ASSERT_EQ(cvl_initiate_main_modules(4), 0);
        cvl_init_crash_handler((scratch / "dumps").c_str());
    }

    corvelin::test::scratch_dir scratch;
};

// The crash handler holds the crash signals from its install until the main
// modules shut down, released last, and then gives back the host's handlers.
TEST_F(CrashHandlerOverHostsHandlers, ShutdownOfTheMainModulesReleasesTheHandlerAndRestoresTheHostsHandlers) {
    ASSERT_NE(corvelin::singleton<corvelin::crash_handler::unix_impl>::get(), nullptr);
    for (int signal : crash_signals) {
        EXPECT_NE(handler_of(signal), &hosts_own_handler) << signal;
    }
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    EXPECT_EQ(stack.ss_flags & SS_DISABLE, 0) << "the installing thread has a signal stack";

    cvl_shutdown_main_modules();
    EXPECT_EQ(corvelin::singleton<corvelin::crash_handler::unix_impl>::get(), nullptr);
    for (int signal : crash_signals) {
        EXPECT_EQ(handler_of(signal), &hosts_own_handler) << signal;
    }
}

// A host installs its crash hook after the library's handler, as the README
// asks: shutdown leaves it in place, and puts back the host's earlier
// handlers of the other signals.
TEST_F(CrashHandlerOverHostsHandlers, ShutdownLeavesAHookTheHostInstalledSince) {
    struct sigaction hook {};
    hook.sa_sigaction = hosts_crash_hook;
    hook.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGSEGV, &hook, nullptr);

    cvl_shutdown_main_modules();
    struct sigaction current {};
    sigaction(SIGSEGV, nullptr, &current);
    EXPECT_EQ(current.sa_sigaction, &hosts_crash_hook);
    for (int signal : crash_signals) {
        if (signal != SIGSEGV) {
            EXPECT_EQ(handler_of(signal), &hosts_own_handler) << signal;
        }
    }
}

// NULL is no folder, as the empty text is: no "(null)" in the log.
TEST(CrashInterface, NoFolderInstallsNoHandler) {
    corvelin::test::log_capture capture;
    for (char const* folder : {static_cast<char const*>(nullptr), ""}) {
        SCOPED_TRACE(folder != nullptr ? "empty" : "NULL");
        capture.clear();
        cvl_init_crash_handler(folder);
        EXPECT_EQ(corvelin::singleton<corvelin::crash_handler::unix_impl>::get(), nullptr);
        EXPECT_EQ(capture.lines(), (std::vector<std::pair<cvl_log_severity, std::string>>{
                                       {CVL_LOG_INFO, "Initiating crash handler; Crash dir: "},
                                       {CVL_LOG_ERROR, "No crash handler installed: no crash folder given"}}));
    }
}

// A folder that cannot be made is named at install, with the reason, not
// first at the crash; the handler is installed all the same, as the folder
// may be made later.
TEST(CrashInterface, AFolderThatCannotBeMadeIsNamedAtInstall) {
    corvelin::test::scratch_dir scratch;
    corvelin::test::scratch_dir::write_file(scratch / "a-file", "in the way");
    std::pair<std::string, std::string> const cases[] = {
        {scratch / "a-file/dumps", "Not a directory"},
        {scratch / std::string(5000, 'd'), "File name too long"},
        {scratch / "made/dumps", ""},
    };
    ASSERT_EQ(cvl_initiate_main_modules(4), 0);
    for (auto const& [folder, reason] : cases) {
        SCOPED_TRACE(reason);
        corvelin::test::log_capture capture;
        cvl_init_crash_handler(folder.c_str());
        EXPECT_NE(corvelin::singleton<corvelin::crash_handler::unix_impl>::get(), nullptr);
        auto const lines = capture.lines();
        std::pair<cvl_log_severity, std::string> const warning{
            CVL_LOG_WARNING, "Failed to create crash folder: " + folder + "; reason: " + reason};
        if (reason.empty()) {
            EXPECT_FALSE(capture.contains("Failed to create crash folder"));
        } else {
            EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end()) << ::testing::PrintToString(lines);
        }
        cvl_shutdown_main_modules();
        ASSERT_EQ(cvl_initiate_main_modules(4), 0);
    }
    cvl_shutdown_main_modules();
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
