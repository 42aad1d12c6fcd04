#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvelin::test {

// How a child process ended and what it printed.
struct child_result {
    bool finished_in_time = false;
    int exit_code = -1;    // when it exited
    int end_signal = 0;    // when a signal ended it
    std::string output;    // standard output
    std::int64_t ended_ns = 0;  // CLOCK_MONOTONIC when it was reaped
};

struct child_options {
    std::vector<std::string> environment;  // exactly this, "NAME=value" entries
    std::string working_directory;         // empty: the caller's
    bool discard_errors = false;           // standard error to /dev/null
    std::chrono::milliseconds timeout{10000};
    // Runs on a thread of its own from the start of the child, given its
    // pid; the run waits for it after the child has ended.
    std::function<void(pid_t)> watch;
};

// Runs the program with the arguments, standard output captured; kills it,
// and reports `finished_in_time` false, when it runs past the timeout.
child_result run_child(std::string const& program, std::vector<std::string> const& arguments,
                       child_options const& options);

// The sanitizer settings of this process, to pass on to a child.
std::vector<std::string> sanitizer_environment();

std::int64_t monotonic_now_ns();

}  // namespace corvelin::test
