/*
 * Runs a program as a child with posix_spawn, collects its standard output through a pipe and
 * reports how and when it ended. In one loop the parent polls the pipe in 1 ms steps and checks
 * the child with a non-blocking waitpid, so output is drained while the child runs and a child
 * past the timeout is killed. An optional watcher thread receives the pid while the child runs and
 * is joined before the result is returned. sanitizer_environment collects the sanitizer option
 * variables that are set, for passing into a child's environment.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace corvelin::test {

std::int64_t monotonic_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 2 s and 5 ns gives 2000000005.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::vector<std::string> sanitizer_environment() {
    std::vector<std::string> passed;
    for (char const* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (char const* value = std::getenv(name)) {
            passed.push_back(std::string(name) + "=" + value);
        }
    }
    return passed;
}

child_result run_child(std::string const& program, std::vector<std::string> const& arguments,
                       child_options const& options) {
    int output_pipe[2];
    // O_CLOEXEC keeps both ends out of the child, except the write end that dup2 places on stdout,
    // since dup2 clears the flag on the new descriptor.
    if (pipe2(output_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    // The const_cast is needed because posix_spawn takes char* const arrays. The strings outlive
    // the spawn call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto const& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // The child gets only these entries, not the parent's environment, and an empty list gives it
    // an empty environment.
    std::vector<char*> envp;
    for (auto const& entry : options.environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output_pipe[1], STDOUT_FILENO);
    if (options.discard_errors) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!options.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }
    pid_t child = 0;
    int const spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read returns 0 once the child side is closed.
    close(output_pipe[1]);
    // When the spawn fails, the read end is closed here as well, so nothing leaks on the throw.
    if (spawned != 0) {
        close(output_pipe[0]);
        throw std::runtime_error("cannot start " + program);
    }

    std::thread watcher;
    if (options.watch) {
        watcher = std::thread(options.watch, child);
    }
    child_result result;
    // The timeout is turned into an absolute deadline on the monotonic clock in nanoseconds.
    std::int64_t const deadline = monotonic_now_ns() + std::chrono::nanoseconds(options.timeout).count();
    bool output_open = true;
    int status = 0;
    for (;;) {
        if (output_open) {
            pollfd readable{output_pipe[0], POLLIN, 0};
            // The 1 ms wait bounds how long each pass blocks, so waitpid and the deadline are
            // checked often.
            if (poll(&readable, 1, 1) > 0) {
                char buffer[4096];
                ssize_t const got = read(output_pipe[0], buffer, sizeof buffer);
                if (got > 0) {
                    result.output.append(buffer, static_cast<std::size_t>(got));
                } else {
                    // A read of 0 (end of file) or an error stops reading, and later passes then
                    // sleep 1 ms instead.
                    output_open = false;
                }
            }
        } else {
            usleep(1000);
        }
        pid_t const waited = waitpid(child, &status, WNOHANG);
        if (waited == child) {
            result.ended_ns = monotonic_now_ns();
            // finished_in_time and ended_ns are set only when the child ended by itself.
            result.finished_in_time = true;
            break;
        }
        if (monotonic_now_ns() > deadline) {
            // A child past the deadline is killed and reaped, leaving finished_in_time false and
            // ended_ns unset.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
    }
    // What the child wrote just before it ended.
    char buffer[4096];
    ssize_t got = 0;
    // Drains what is left in the pipe after the child has ended.
    while ((got = read(output_pipe[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(output_pipe[0]);
    if (watcher.joinable()) {
        watcher.join();
    }
    // A normal exit fills exit_code, while a death by signal fills end_signal, for example SIGKILL
    // after a timeout.
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.end_signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace corvelin::test
