#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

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
class curl_task_solver {
public:
    curl_task_solver();
    ~curl_task_solver();

    curl_task_solver(curl_task_solver const&) = delete;
    curl_task_solver& operator=(curl_task_solver const&) = delete;

    // Takes over a configured transfer and starts it.
    void submit_task(std::shared_ptr<curl_task> task);

    void add_to_active_task_list(std::shared_ptr<curl_task> task);
    std::shared_ptr<curl_task> get_active_task_by_handle(void* handle);
    void erase_from_active_task_list(std::shared_ptr<curl_task> const& task);
    void add_to_completed_tasks(std::shared_ptr<curl_task> task);

private:
    struct finished_transfer {
        CURL* handle;
        long response_code;
        CURLcode result;
    };

    // Sets stop, wakes every thread and joins the four of them.
    void stop_threads();
    void perform_request();
    void notify();
    void check_request_results();
    void remove_completed_tasks();

    template <class Work>
    void with_multi_handle(Work&& work);
    // Performs and collects finished transfers; multi_mutex held.
    void perform_and_collect(std::vector<finished_transfer>& finished);
    void hand_to_checker(std::vector<finished_transfer>& finished);
    void route(finished_transfer const& finished);

    CURLM* multi_handle;
    std::atomic<bool> stop{false};
    std::atomic<int> running_handles{0};
    std::atomic<int> active_sockets{0};
    std::atomic<int> handle_requests{0};
    std::uint32_t const removal_wait_ms = 100;
    std::uint32_t const socket_wait_ms = 100;

    std::mutex multi_mutex;
    std::condition_variable multi_released;  // handle_requests dropped to 0

    std::mutex work_mutex;
    std::condition_variable perform_signal;
    bool new_work = false;
    std::vector<std::shared_ptr<curl_task>> incoming_tasks;

    std::mutex results_mutex;
    std::condition_variable check_signal;
    std::vector<finished_transfer> results_ready;

    std::mutex active_mutex;
    std::unordered_map<void*, std::shared_ptr<curl_task>> active_tasks;

    std::mutex completed_mutex;
    std::condition_variable completed_signal;
    std::queue<std::shared_ptr<curl_task>> completed_tasks;

    std::thread solver_thread;
    std::thread notifier_thread;
    std::thread checker_thread;
    std::thread terminator_thread;
};

}  // namespace corvelin::http_comm_impl
