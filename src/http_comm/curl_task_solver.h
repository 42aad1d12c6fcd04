#pragma once

#include <memory>
#include <thread>

#include "http_comm/curl_task.h"

namespace corvelin::http_comm_impl {

// Runs every asynchronous transfer through one multi handle with four
// threads:
// - the Solver performs as soon as the submitters hand over new transfers;
// - the Notifier sleeps in the socket wait and performs when sockets or
//   libcurl's timers call for it;
// - the Checker routes each finished transfer into the request pipeline, so
//   request decisions and callback jobs are made on its thread;
// - the Terminator recycles the tasks of finished transfers and gives them
//   back to the pool.
//
// The multi handle is used under multi_mutex only. The Notifier keeps it
// while it sleeps in curl_multi_poll; any other thread that needs the handle
// wakes the poll with curl_multi_wakeup and the Notifier steps aside until it
// is done, so nothing waits on a fixed sleep. Whoever performs also reads the
// finished transfers (with their status and libcurl result) and takes them
// off the multi handle in the same hold, which spares the Checker and the
// Terminator a trip through the handle.
//
// At most max_connections transfers have a connection at a time (in total
// and per host); the others wait in libcurl's queue, so a burst of requests
// to a peer that never answers cannot use up the game's file descriptors.
//
// The four threads share the driver's inner state, not the driver: a host
// whose log callback shuts the library down from one of these threads
// releases the driver there, and that thread, detached, still finds its
// queues and flags until it ends.
class curl_task_solver {
public:
    curl_task_solver();
    ~curl_task_solver();

    curl_task_solver(curl_task_solver const&) = delete;
    curl_task_solver& operator=(curl_task_solver const&) = delete;

    // Takes over a configured transfer and starts it.
    void submit_task(std::shared_ptr<curl_task> task);

    static constexpr long max_connections = 8;

private:
    class engine;

    // Sets stop, wakes every thread and joins the four of them (a thread
    // that releases the driver itself is left to end on its own).
    void stop_threads();
    // Starts one of the four loops on a thread with its own signal stack.
    std::thread start_thread(void (engine::*loop)());

    std::shared_ptr<engine> engine_;
    std::thread solver_thread;
    std::thread notifier_thread;
    std::thread checker_thread;
    std::thread terminator_thread;
};

}  // namespace corvelin::http_comm_impl
