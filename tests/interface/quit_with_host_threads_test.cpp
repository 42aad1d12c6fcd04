// A game that quits while its other threads still call the library, as most
// games do. A C host (tests/support/quitting_host.c) sets its backend
// settings, starts the modules, has three threads call one family of
// functions in a loop and quits by exit() or by returning from main, with
// and without the crash handler. Its exit lingers after every library's
// finalizer, so the callers go on through the library's whole teardown and
// after it: the process must still end with its own status, leave no dump,
// and the calls made after the teardown answer as without running modules.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_http_server.h"
#include "support/scratch_dir.h"
#include "support/tls_identity.h"

namespace {

namespace fs = std::filesystem;
using corvelin::test::child_options;
using corvelin::test::child_result;
using corvelin::test::run_child;
using corvelin::test::scratch_dir;

std::string const host = CORVELIN_QUITTING_HOST;
// Runs per case: where exit freed what the callers reach, every run of the
// getters and requests met it, and every run's calls after the teardown.
constexpr int runs = 3;
// How long the host's exit lingers once every library's finalizer ran.
char const* const linger_ms = "20";

struct quit_case {
    char const* family;
    bool by_exit;
    bool handler;
    // The host initialises OpenSSL itself once the main modules run and
    // before the base modules start, so OpenSSL's cleanup at exit is its own.
    bool host_openssl = false;
};

std::string case_name(quit_case const& value) {
    return std::string(value.family) + (value.by_exit ? "_exit" : "_return") +
           (value.handler ? "_handler" : "_no_handler") + (value.host_openssl ? "_host_openssl" : "");
}

void PrintTo(quit_case const& value, std::ostream* out) { *out << case_name(value); }

// The host's "<when> <call> <answer>" lines, by "<when> <call>".
class host_answers {
public:
    explicit host_answers(std::string const& output) {
        std::istringstream lines(output);
        std::string when;
        std::string call;
        std::string answer;
        while (lines >> when >> call >> answer) {
            answers_[when + " " + call] = answer;
        }
    }

    // "none" when the host did not get to that call.
    std::string operator()(std::string const& when, std::string const& call) const {
        auto const found = answers_.find(when + " " + call);
        return found == answers_.end() ? "none" : found->second;
    }

private:
    std::map<std::string, std::string> answers_;
};

std::string dumps_in(fs::path const& folder) {
    std::string names;
    for (auto const& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".dmp") {
            names += entry.path().filename().string() + " ";
        }
    }
    return names;
}

class QuitWithHostThreads : public ::testing::TestWithParam<quit_case> {
protected:
    // HTTPS, so that the transfers under way at the exit are inside OpenSSL;
    // the library does not trust its certificate, which changes nothing here.
    corvelin::test::tls_identity identity;
    corvelin::test::loopback_http_server backend{&identity};
};

TEST_P(QuitWithHostThreads, EndsWithItsOwnStatusAndNoDump) {
    backend.keep_requests(false);
    quit_case const& quit = GetParam();
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        scratch_dir home;
        scratch_dir dumps;
        child_options options;
        options.environment = corvelin::test::sanitizer_environment();
        options.environment.push_back("HOME=" + home.path().string());
        if (quit.host_openssl) {
            options.environment.push_back("QUITTING_HOST_OWN_OPENSSL=1");
        }
        options.timeout = std::chrono::seconds(60);
        child_result const result =
            run_child(host,
                      {quit.family, quit.by_exit ? "exit" : "return", quit.handler ? dumps.path().string() : "-",
                       backend.base_url(), linger_ms},
                      options);
        ASSERT_TRUE(result.finished_in_time) << result.output;
        EXPECT_EQ(result.end_signal, 0) << result.output;
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(dumps_in(dumps.path()), "");

        // After the teardown, what needs running modules answers as before
        // they started; the settings keep their values; the modules do not
        // start again.
        host_answers const answer(result.output);
        for (char const* call : {"tick", "request", "profiling", "log-line", "key-input", "additional-info"}) {
            ASSERT_NE(answer("before-start", call), "none") << result.output;
            EXPECT_EQ(answer("after-exit", call), answer("before-start", call)) << call;
        }
        EXPECT_EQ(answer("after-exit", "base-url-intact"), "1");
        for (char const* start : {"start-base", "start-main"}) {
            EXPECT_NE(answer("after-exit", start), "none") << start;
            EXPECT_NE(answer("after-exit", start), "0") << start;
        }
        if (HasFailure()) {
            return;
        }
    }
}

std::vector<quit_case> every_case() {
    std::vector<quit_case> cases;
    for (char const* family : {"getters", "setters", "frame", "additional_info", "requests", "tick"}) {
        for (bool const by_exit : {true, false}) {
            for (bool const handler : {false, true}) {
                cases.push_back({family, by_exit, handler});
            }
        }
    }
    cases.push_back({"requests", true, false, true});
    cases.push_back({"requests", false, true, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Families, QuitWithHostThreads, ::testing::ValuesIn(every_case()),
                         [](auto const& info) { return case_name(info.param); });

}  // namespace
