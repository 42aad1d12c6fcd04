#include "http_comm/curl_task_solver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "foundation/log.h"
#include "foundation/signal_stack.h"
#include "foundation/singleton.h"
#include "foundation/thread_utils.h"
#include "http_comm/curl_task_pool.h"
#include "http_comm/curl_transfer_options.h"
#include "http_comm/http_retry_scheduler.h"

namespace corvelin::http_comm_impl {
namespace {

// A thread of the driver outlives any one failure: the failure is logged and
// the loop goes on, since an exception leaving the thread would end the game.
template <class Step>
void guarded_step(char const* thread_name, Step&& step) {
    try {
        step();
    } catch (std::exception const& e) {
        log::global_log.log(log::error, "CURL HTTP ERROR: {} thread failure. Reason: {}", thread_name, e.what());
    } catch (...) {
        log::global_log.log(log::error, "CURL HTTP ERROR: {} thread failure", thread_name);
    }
}

void join_logged(std::thread& thread, char const* message) {
    try {
        join_unless_current(thread);
    } catch (std::exception const& e) {
        log::global_log.log(log::error, message, e.what());
    }
}

}  // namespace

// Everything the four threads touch; each thread holds a reference.
class curl_task_solver::engine {
public:
    engine();
    ~engine();

    engine(engine const&) = delete;
    engine& operator=(engine const&) = delete;

    void submit_task(std::shared_ptr<curl_task> task);
    // Sets stop and wakes every thread; does not wait for them.
    void request_stop();
    // Once the threads that could use it have ended: transfers still
    // attached are abandoned (detached first, so their tasks' handles stay
    // whole for the pool) and the multi handle is cleaned up.
    void release_multi_handle();

    void perform_request();
    void notify();
    void check_request_results();
    void remove_completed_tasks();

private:
    struct finished_transfer {
        CURL* handle;
        long response_code;
        CURLcode result;
    };

    void add_to_active_task_list(std::shared_ptr<curl_task> task);
    std::shared_ptr<curl_task> get_active_task_by_handle(void* handle);
    void erase_from_active_task_list(std::shared_ptr<curl_task> const& task);
    void add_to_completed_tasks(std::shared_ptr<curl_task> task);

    template <class Work>
    void with_multi_handle(Work&& work);
    // Performs and collects finished transfers; multi_mutex held.
    void perform_and_collect(std::vector<finished_transfer>& finished);
    void hand_to_checker(std::vector<finished_transfer>& finished);
    void route(finished_transfer const& finished);

    // Idle tasks kept for reuse beyond the transfers that can run at once;
    // the others are freed as they finish.
    static constexpr std::size_t max_idle_tasks = 2 * static_cast<std::size_t>(max_connections);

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
};

curl_task_solver::engine::engine() : multi_handle(curl_multi_init()) {
    if (multi_handle != nullptr) {
        curl_multi_setopt(multi_handle, CURLMOPT_MAX_TOTAL_CONNECTIONS, max_connections);
        curl_multi_setopt(multi_handle, CURLMOPT_MAX_HOST_CONNECTIONS, max_connections);
    }
}

curl_task_solver::engine::~engine() {
    if (multi_handle != nullptr) {
        curl_multi_cleanup(multi_handle);
    }
}

void curl_task_solver::engine::request_stop() {
    stop.store(true);
    if (multi_handle != nullptr) {
        curl_multi_wakeup(multi_handle);
    }
    { std::lock_guard<std::mutex> lock(work_mutex); }
    perform_signal.notify_all();
    { std::lock_guard<std::mutex> lock(results_mutex); }
    check_signal.notify_all();
    { std::lock_guard<std::mutex> lock(completed_mutex); }
    completed_signal.notify_all();
    { std::lock_guard<std::mutex> lock(multi_mutex); }
    multi_released.notify_all();
}

void curl_task_solver::engine::release_multi_handle() {
    std::lock_guard<std::mutex> lock(multi_mutex);
    if (multi_handle == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> active_lock(active_mutex);
        for (auto const& active : active_tasks) {
            curl_multi_remove_handle(multi_handle, static_cast<CURL*>(active.first));
        }
    }
    curl_multi_cleanup(multi_handle);
    multi_handle = nullptr;
}

std::thread curl_task_solver::start_thread(void (engine::*loop)()) {
    return std::thread([state = engine_, loop] {
        thread_signal_stack const signal_stack;
        ((*state).*loop)();
    });
}

curl_task_solver::curl_task_solver() : engine_(std::make_shared<engine>()) {
    log::global_log.log(log::verbose, "spawning curl_task_solver");
    try {
        solver_thread = start_thread(&engine::perform_request);
        notifier_thread = start_thread(&engine::notify);
        checker_thread = start_thread(&engine::check_request_results);
        terminator_thread = start_thread(&engine::remove_completed_tasks);
    } catch (...) {
        // The destructor will not run for a half-built driver: stop what started.
        stop_threads();
        throw;
    }
    log::global_log.log(log::verbose, "curl_task_solver spawned");
}

curl_task_solver::~curl_task_solver() {
    log::global_log.log(log::verbose, "Shutting down curl_task_solver");
    stop_threads();
    engine_->release_multi_handle();
    log::global_log.log(log::verbose, "curl_task_solver shutdown success");
}

void curl_task_solver::stop_threads() {
    engine_->request_stop();
    join_logged(solver_thread, "CURL HTTP ERROR: Solver thread join failure. Reason: {}");
    join_logged(notifier_thread, "CURL HTTP ERROR: Notifier thread join failure. Reason: {}");
    join_logged(checker_thread, "CURL HTTP ERROR: Checker thread join failure. Reason: {}");
    join_logged(terminator_thread, "CURL HTTP ERROR: Terminator thread join failure. Reason: {}");
}

void curl_task_solver::submit_task(std::shared_ptr<curl_task> task) { engine_->submit_task(std::move(task)); }

void curl_task_solver::engine::submit_task(std::shared_ptr<curl_task> task) {
    // In the map before it is in the multi handle, so a finished transfer
    // always finds its task.
    add_to_active_task_list(task);
    log::global_log.log(log::verbose, "adding curl easy handle to multi handle");
    {
        std::lock_guard<std::mutex> lock(work_mutex);
        incoming_tasks.push_back(std::move(task));
        new_work = true;
    }
    perform_signal.notify_one();
}

void curl_task_solver::engine::add_to_active_task_list(std::shared_ptr<curl_task> task) {
    void* const key = task->get_handle();
    std::lock_guard<std::mutex> lock(active_mutex);
    active_tasks[key] = std::move(task);
}

std::shared_ptr<curl_task> curl_task_solver::engine::get_active_task_by_handle(void* handle) {
    std::lock_guard<std::mutex> lock(active_mutex);
    auto const found = active_tasks.find(handle);
    return found == active_tasks.end() ? nullptr : found->second;
}

void curl_task_solver::engine::erase_from_active_task_list(std::shared_ptr<curl_task> const& task) {
    std::shared_ptr<curl_task> erased;
    std::lock_guard<std::mutex> lock(active_mutex);
    auto const found = active_tasks.find(task->get_handle());
    if (found != active_tasks.end()) {
        erased = std::move(found->second);
        active_tasks.erase(found);
    }
}

void curl_task_solver::engine::add_to_completed_tasks(std::shared_ptr<curl_task> task) {
    {
        std::lock_guard<std::mutex> lock(completed_mutex);
        completed_tasks.push(std::move(task));
    }
    completed_signal.notify_all();
}

template <class Work>
void curl_task_solver::engine::with_multi_handle(Work&& work) {
    struct request_guard {
        engine& owner;
        ~request_guard() { owner.handle_requests.fetch_sub(1); }
    };
    handle_requests.fetch_add(1);
    if (multi_handle != nullptr) {
        curl_multi_wakeup(multi_handle);
    }
    {
        std::lock_guard<std::mutex> lock(multi_mutex);
        request_guard const guard{*this};
        // Without a multi handle (never made, or released by this very
        // thread from a host callback) libcurl refuses every call, and a
        // transfer being added finishes unanswered.
        work();
    }
    multi_released.notify_all();
}

void curl_task_solver::engine::perform_and_collect(std::vector<finished_transfer>& finished) {
    int running = 0;
    curl_multi_perform(multi_handle, &running);
    running_handles.store(running);
    int remaining = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_handle, &remaining)) {
        if (message->msg == CURLMSG_DONE) {
            CURL* const handle = message->easy_handle;
            CURLcode const result = message->data.result;
            long response_code = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response_code);
            // Off the multi handle in the same hold: the message is gone
            // with it, and the Terminator can recycle the task unlocked.
            curl_multi_remove_handle(multi_handle, handle);
            finished.push_back({handle, response_code, result});
        }
    }
}

void curl_task_solver::engine::hand_to_checker(std::vector<finished_transfer>& finished) {
    if (finished.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(results_mutex);
        results_ready.insert(results_ready.end(), finished.begin(), finished.end());
    }
    finished.clear();
    check_signal.notify_one();
}

void curl_task_solver::engine::perform_request() {
    std::vector<std::shared_ptr<curl_task>> adding;
    std::vector<finished_transfer> finished;
    while (!stop.load()) {
        guarded_step("Solver", [&] {
            {
                std::unique_lock<std::mutex> lock(work_mutex);
                perform_signal.wait(lock, [this] { return new_work || stop.load(); });
                new_work = false;
                adding.swap(incoming_tasks);
            }
            log::global_log.log(log::verbose, "performing curl multi");
            with_multi_handle([&] {
                for (auto const& task : adding) {
                    if (curl_multi_add_handle(multi_handle, task->get_handle()) != CURLM_OK) {
                        // Never running would leave its request unanswered.
                        finished.push_back({task->get_handle(), 0, CURLE_FAILED_INIT});
                    }
                }
                perform_and_collect(finished);
            });
            adding.clear();
            hand_to_checker(finished);
        });
    }
}

void curl_task_solver::engine::notify() {
    std::vector<finished_transfer> finished;
    std::unique_lock<std::mutex> lock(multi_mutex);
    while (!stop.load()) {
        guarded_step("Notifier", [&] {
            if (!lock.owns_lock()) {
                lock.lock();
            }
            multi_released.wait(lock, [this] { return handle_requests.load() == 0 || stop.load(); });
            if (stop.load()) {
                return;
            }
            int descriptors = 0;
            if (curl_multi_poll(multi_handle, nullptr, 0, static_cast<int>(socket_wait_ms), &descriptors) != CURLM_OK) {
                // No usable multi handle: wait instead of spinning.
                multi_released.wait_for(lock, std::chrono::milliseconds(socket_wait_ms), [this] { return stop.load(); });
                return;
            }
            active_sockets.store(descriptors);
            if (handle_requests.load() != 0) {
                // Woken to hand the handle over; whoever takes it performs.
                return;
            }
            perform_and_collect(finished);
            if (!finished.empty()) {
                lock.unlock();
                hand_to_checker(finished);
                lock.lock();
            }
        });
    }
}

void curl_task_solver::engine::check_request_results() {
    std::vector<finished_transfer> batch;
    while (!stop.load()) {
        guarded_step("Checker", [&] {
            {
                std::unique_lock<std::mutex> lock(results_mutex);
                check_signal.wait(lock, [this] { return !results_ready.empty() || stop.load(); });
                if (stop.load()) {
                    return;
                }
                batch.swap(results_ready);
            }
            for (auto const& finished : batch) {
                route(finished);
            }
            batch.clear();
        });
    }
}

void curl_task_solver::engine::route(finished_transfer const& finished) {
    auto task = get_active_task_by_handle(finished.handle);
    if (!task) {
        // Its handle already left the multi handle when it was collected.
        log::global_log.log(log::error, "FATAL! MISSING TASK");
        return;
    }
    auto& record = task->get_response_payload();
    record.status = final_status(finished.response_code, finished.result);
    record.error = static_cast<int>(finished.result);
    // Out of the map before the Terminator can see it: once it is reset and
    // handed out again, its handle is a live key that must not be erased.
    erase_from_active_task_list(task);
    if (singleton<http_comm::http_retry_scheduler>::get()) {
        guarded_step("Checker", [&] {
            http_comm::notify_task_completion(task->get_scheduler_id(), record.status, record.error, record.text,
                                              record.headers, record.body);
        });
    }
    add_to_completed_tasks(std::move(task));
}

void curl_task_solver::engine::remove_completed_tasks() {
    std::vector<std::shared_ptr<curl_task>> removing;
    while (!stop.load()) {
        guarded_step("Terminator", [&] {
            {
                std::unique_lock<std::mutex> lock(completed_mutex);
                completed_signal.wait_for(lock, std::chrono::milliseconds(removal_wait_ms),
                                          [this] { return !completed_tasks.empty() || stop.load(); });
                if (stop.load()) {
                    return;
                }
                for (; !completed_tasks.empty(); completed_tasks.pop()) {
                    removing.push_back(std::move(completed_tasks.front()));
                }
            }
            auto const pool = removing.empty() ? nullptr : singleton<curl_task_pool>::get();
            for (auto const& task : removing) {
                std::uint64_t const pool_id = task->get_task_pool_id();
                task->reset();
                if (pool) {
                    pool->set_unused(pool_id, max_idle_tasks);
                }
            }
            removing.clear();
        });
    }
}

}  // namespace corvelin::http_comm_impl
