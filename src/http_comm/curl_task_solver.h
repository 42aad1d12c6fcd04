#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "http_comm/curl_task.h"

namespace corvelin::http_comm_impl {

// Runs every asynchronous transfer through one multi handle.
//
// A sending thread hands a configured transfer over and, when the multi
// handle is free, adds it and sends the request itself; otherwise it queues
// the transfer and wakes the driver's thread. That one thread waits on the
// transfers' sockets and libcurl's timer, performs, routes each finished
// transfer into the request pipeline (so request decisions and callback
// jobs are made on it) and recycles the transfer's task. A request thus
// costs one wake-up of a library thread: the one for its answer.
//
// The multi handle is used under multi_mutex only, and no thread holds it
// while it waits. A sending thread only tries the lock: it never waits for
// the driver's thread, which may be working on answers.
//
// At most max_connections transfers are in the multi handle at a time (one
// connection each, in total and per host); requests beyond that wait,
// unconfigured and without an easy handle, until one finishes, so a burst
// to a peer that never answers can use up neither the game's file
// descriptors nor its memory.
//
// The driver's thread shares the driver's inner state, not the driver: a
// host whose log callback shuts the library down from that thread releases
// the driver there, and the thread, detached, still finds its state until
// it ends. libcurl stays initialised until then.
//
// Shutdown stops the driver even while a sending thread still holds it: a
// send that comes later is refused, and nothing touches the multi handle
// once it is cleaned up.
class curl_task_solver {
public:
    // Configures a transfer: the task to start, or null when there is none
    // (the request was reported without a transfer, or dropped).
    using transfer_maker = std::function<std::shared_ptr<curl_task>()>;

    curl_task_solver();
    ~curl_task_solver();

    curl_task_solver(curl_task_solver const&) = delete;
    curl_task_solver& operator=(curl_task_solver const&) = delete;

    // Has `configure` run once a transfer may begin, and starts what it
    // makes: at once on the calling thread when fewer than max_connections
    // transfers run, otherwise later on the driver's thread (and not at all
    // when the driver stops first). False when the driver is stopping: the
    // request is refused, and no transfer of it is started.
    bool start_when_a_connection_is_free(transfer_maker configure);

    // Takes over a configured transfer and starts it; false, leaving the
    // task to the caller, when the driver is stopping.
    bool submit_task(std::shared_ptr<curl_task> task);

    // Stops the driver's thread, joins it (unless this is that thread) and
    // cleans the multi handle up; transfers still attached are abandoned.
    // Only the first call does anything, the destructor's included.
    void shut_down();

    static constexpr long max_connections = 8;

private:
    class engine;

    std::shared_ptr<engine> engine_;
    std::thread io_thread;
    std::atomic<bool> shut_down_{false};
};

}  // namespace corvelin::http_comm_impl
