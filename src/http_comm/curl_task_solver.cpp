#include "http_comm/curl_task_solver.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "foundation/library_thread.h"
#include "foundation/log.h"
#include "foundation/singleton.h"
#include "foundation/thread_utils.h"
#include "http_comm/curl_global_hold.h"
#include "http_comm/curl_task_pool.h"
#include "http_comm/curl_transfer_options.h"
#include "http_comm/http_retry_scheduler.h"

namespace corvelin::http_comm_impl {
namespace {

using clock_type = std::chrono::steady_clock;

// The driver's thread outlives any one failure: the failure is logged and
// the loop goes on, since an exception leaving the thread would end the game.
template <class Step>
void guarded_step(Step&& step) {
    try {
        step();
    } catch (std::exception const& e) {
        log::global_log.log(log::error, "CURL HTTP ERROR: driver thread failure. Reason: {}", e.what());
    } catch (...) {
        log::global_log.log(log::error, "CURL HTTP ERROR: driver thread failure");
    }
}

// A descriptor closed with its owner, so a half-built driver leaks none.
class descriptor {
public:
    descriptor(int fd, char const* what) : fd_(fd) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), what);
        }
    }
    ~descriptor() { ::close(fd_); }
    descriptor(descriptor const&) = delete;
    descriptor& operator=(descriptor const&) = delete;

    operator int() const noexcept { return fd_; }

private:
    int const fd_;
};

}  // namespace

// Everything the driver's thread and the sending threads share; the thread
// holds a reference of its own.
class curl_task_solver::engine {
public:
    engine();
    ~engine();

    engine(engine const&) = delete;
    engine& operator=(engine const&) = delete;

    bool start_when_a_connection_is_free(transfer_maker configure);
    bool submit_task(std::shared_ptr<curl_task> task);
    // Sets stop and wakes the driver's thread; does not wait for it.
    void request_stop();
    // Once the thread has ended: transfers still attached are abandoned
    // (detached first, so their tasks' handles stay whole for the pool) and
    // the multi handle is cleaned up.
    void release_multi_handle();
    // The driver's thread.
    void run();

private:
    struct finished_transfer {
        std::shared_ptr<curl_task> task;  // null: the handle was not in the active map
        long response_code;
        CURLcode result;
    };
    struct socket_event {
        curl_socket_t fd;
        int mask;
    };

    // A socket libcurl watched, as the wait set holds it. A socket libcurl
    // no longer wants (an idle kept-alive connection) stays in the wait set
    // until it stirs or is wanted again: most are wanted again by the next
    // request, and each registration costs a system call.
    struct watched_socket {
        std::uint32_t events;
        bool wanted;
    };

    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*);
    static int on_timer(CURLM*, long timeout_ms, void* self);
    void watch_locked(curl_socket_t fd, int what);

    bool on_driver_thread() const noexcept;
    // On the driver's thread: a sending thread holds the multi handle only
    // for the few microseconds its request takes to go out (often the very
    // request whose answer woke the driver), so that is waited out spinning
    // rather than with a sleep and one more wake-up.
    std::unique_lock<std::mutex> take_multi_handle();
    void wake() noexcept;

    // multi_mutex held for all of these.
    void attach_locked(std::shared_ptr<curl_task> task, std::vector<finished_transfer>& finished);
    void act_locked(curl_socket_t fd, int mask);
    // Calls libcurl back for timers already due, then sets the timer
    // descriptor to the next one.
    void settle_timer_locked();
    void collect_locked(std::vector<finished_transfer>& finished);

    // Hands transfers that finished on a sending thread to the driver's
    // thread, which routes every outcome.
    void hand_to_driver(std::vector<finished_transfer>& finished);
    // On the driver's thread, no lock held.
    void complete(std::vector<finished_transfer>& finished);
    void release_connections(std::size_t count);
    void admit_waiting();
    // False when the driver refused the transfer it made.
    bool run_start(transfer_maker& configure);

    // Idle tasks kept for reuse beyond the transfers that can run at once;
    // the others are freed as they finish.
    static constexpr std::size_t max_idle_tasks = 2 * static_cast<std::size_t>(max_connections);
    static constexpr int max_events = 64;

    std::shared_ptr<curl_global_hold> const library_;
    descriptor const wait_fd;
    descriptor const wake_fd;
    descriptor const timer_fd;
    CURLM* multi_handle;
    std::atomic<bool> stop{false};

    std::mutex multi_mutex;
    std::unordered_map<CURL*, std::shared_ptr<curl_task>> active_tasks;
    std::unordered_map<curl_socket_t, watched_socket> sockets;
    std::optional<clock_type::time_point> timer_due;    // libcurl's wish
    std::optional<clock_type::time_point> timer_armed;  // when timer_fd fires

    std::mutex hand_over_mutex;
    std::vector<std::shared_ptr<curl_task>> incoming_tasks;
    std::vector<finished_transfer> finished_elsewhere;

    std::mutex admission_mutex;
    std::size_t connections_taken = 0;
    std::deque<transfer_maker> waiting_starts;
};

namespace {
// The engine whose thread this is, if any.
thread_local void const* running_driver = nullptr;
}  // namespace

curl_task_solver::engine::engine()
    : library_(curl_global_hold::current()),
      wait_fd(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1"),
      wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd"),
      timer_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd_create"),
      multi_handle(curl_multi_init()) {
    for (int fd : {static_cast<int>(wake_fd), static_cast<int>(timer_fd)}) {
        epoll_event watched{};
        watched.events = EPOLLIN;
        watched.data.fd = fd;
        ::epoll_ctl(wait_fd, EPOLL_CTL_ADD, fd, &watched);
    }
    if (multi_handle != nullptr) {
        curl_multi_setopt(multi_handle, CURLMOPT_MAX_TOTAL_CONNECTIONS, max_connections);
        curl_multi_setopt(multi_handle, CURLMOPT_MAX_HOST_CONNECTIONS, max_connections);
        curl_multi_setopt(multi_handle, CURLMOPT_SOCKETFUNCTION, &engine::on_socket);
        curl_multi_setopt(multi_handle, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_handle, CURLMOPT_TIMERFUNCTION, &engine::on_timer);
        curl_multi_setopt(multi_handle, CURLMOPT_TIMERDATA, this);
    }
}

curl_task_solver::engine::~engine() {
    if (multi_handle != nullptr) {
        curl_multi_cleanup(multi_handle);
    }
}

int curl_task_solver::engine::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    static_cast<engine*>(self)->watch_locked(fd, what);
    return 0;
}

void curl_task_solver::engine::watch_locked(curl_socket_t fd, int what) {
    auto const found = sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (found != sockets.end()) {
            found->second.wanted = false;
        }
        return;
    }
    epoll_event watched{};
    watched.events = ((what & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
    watched.data.fd = fd;
    // A socket left in the wait set may have been closed since (which takes
    // it out) and its number reused: it is registered again, never assumed.
    bool const unchanged = found != sockets.end() && found->second.wanted && found->second.events == watched.events;
    if (!unchanged) {
        int const first = found == sockets.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        if (::epoll_ctl(wait_fd, first, fd, &watched) != 0) {
            ::epoll_ctl(wait_fd, first == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &watched);
        }
    }
    sockets[fd] = watched_socket{watched.events, true};
}

int curl_task_solver::engine::on_timer(CURLM*, long timeout_ms, void* self) {
    auto& owner = *static_cast<engine*>(self);
    if (timeout_ms < 0) {
        owner.timer_due.reset();
    } else {
        owner.timer_due = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    }
    return 0;
}

bool curl_task_solver::engine::on_driver_thread() const noexcept { return running_driver == this; }

std::unique_lock<std::mutex> curl_task_solver::engine::take_multi_handle() {
    std::unique_lock<std::mutex> lock(multi_mutex, std::try_to_lock);
    for (int spin = 0; spin < 500 && !lock.owns_lock(); ++spin) {
        __builtin_ia32_pause();
        lock.try_lock();
    }
    if (!lock.owns_lock()) {
        lock.lock();
    }
    return lock;
}

void curl_task_solver::engine::wake() noexcept {
    std::uint64_t const one = 1;
    // A full counter already means a pending wake-up.
    (void)!::write(wake_fd, &one, sizeof one);
}

void curl_task_solver::engine::request_stop() {
    stop.store(true);
    wake();
}

void curl_task_solver::engine::release_multi_handle() {
    std::lock_guard<std::mutex> lock(multi_mutex);
    if (multi_handle == nullptr) {
        return;
    }
    for (auto const& active : active_tasks) {
        curl_multi_remove_handle(multi_handle, active.first);
    }
    curl_multi_cleanup(multi_handle);
    multi_handle = nullptr;
}

curl_task_solver::curl_task_solver() : engine_(std::make_shared<engine>()) {
    log::global_log.log(log::verbose, "spawning curl_task_solver");
    io_thread = std::thread([state = engine_] {
        library_thread const entry;
        state->run();
    });
    log::global_log.log(log::verbose, "curl_task_solver spawned");
}

curl_task_solver::~curl_task_solver() { shut_down(); }

void curl_task_solver::shut_down() {
    // A second caller returns at once: it may be the driver's own thread,
    // shutting down from a host callback while the first caller joins it.
    if (shut_down_.exchange(true)) {
        return;
    }
    log::global_log.log(log::verbose, "Shutting down curl_task_solver");
    engine_->request_stop();
    try {
        join_unless_current(io_thread);
    } catch (std::exception const& e) {
        log::global_log.log(log::error, "CURL HTTP ERROR: driver thread join failure. Reason: {}", e.what());
    }
    engine_->release_multi_handle();
    log::global_log.log(log::verbose, "curl_task_solver shutdown success");
}

bool curl_task_solver::start_when_a_connection_is_free(transfer_maker configure) {
    return engine_->start_when_a_connection_is_free(std::move(configure));
}

bool curl_task_solver::submit_task(std::shared_ptr<curl_task> task) { return engine_->submit_task(std::move(task)); }

bool curl_task_solver::engine::start_when_a_connection_is_free(transfer_maker configure) {
    {
        std::lock_guard<std::mutex> lock(admission_mutex);
        if (stop.load()) {
            return false;
        }
        // Behind any that wait: the driver's thread, woken when their
        // connection came free, starts them in order.
        if (connections_taken >= static_cast<std::size_t>(max_connections) || !waiting_starts.empty()) {
            waiting_starts.push_back(std::move(configure));
            return true;
        }
        ++connections_taken;
    }
    return run_start(configure);
}

bool curl_task_solver::engine::run_start(transfer_maker& configure) {
    std::shared_ptr<curl_task> task;
    try {
        task = configure();
    } catch (...) {
        // Reported by the maker itself; its connection is free again.
    }
    if (task && submit_task(task)) {
        return true;
    }
    bool const refused = task != nullptr;
    if (refused) {
        guarded_step([&] { give_back(*task); });
    }
    release_connections(1);
    return !refused;
}

void curl_task_solver::engine::release_connections(std::size_t count) {
    bool others_wait = false;
    {
        std::lock_guard<std::mutex> lock(admission_mutex);
        connections_taken -= count;
        others_wait = !waiting_starts.empty();
    }
    if (others_wait && !on_driver_thread()) {
        wake();
    }
}

void curl_task_solver::engine::admit_waiting() {
    for (;;) {
        transfer_maker configure;
        {
            std::lock_guard<std::mutex> lock(admission_mutex);
            if (waiting_starts.empty() || connections_taken >= static_cast<std::size_t>(max_connections) ||
                stop.load()) {
                return;
            }
            configure = std::move(waiting_starts.front());
            waiting_starts.pop_front();
            ++connections_taken;
        }
        run_start(configure);
    }
}

bool curl_task_solver::engine::submit_task(std::shared_ptr<curl_task> task) {
    log::global_log.log(log::verbose, "adding curl easy handle to multi handle");
    std::vector<finished_transfer> finished;
    // The driver's own thread attaches what it queues on its next turn.
    std::unique_lock<std::mutex> lock(multi_mutex, std::defer_lock);
    if (!on_driver_thread() && lock.try_lock()) {
        // Under the lock that shutdown cleans the multi handle up with, and
        // only once stopped: a driver found stopping may have released it.
        if (stop.load()) {
            return false;
        }
        attach_locked(std::move(task), finished);
        settle_timer_locked();
        collect_locked(finished);
        lock.unlock();
        hand_to_driver(finished);
        return true;
    }
    {
        std::lock_guard<std::mutex> hand_over_lock(hand_over_mutex);
        if (stop.load()) {
            return false;
        }
        incoming_tasks.push_back(std::move(task));
    }
    wake();
    return true;
}

void curl_task_solver::engine::hand_to_driver(std::vector<finished_transfer>& finished) {
    if (finished.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(hand_over_mutex);
        for (auto& transfer : finished) {
            finished_elsewhere.push_back(std::move(transfer));
        }
    }
    finished.clear();
    wake();
}

void curl_task_solver::engine::attach_locked(std::shared_ptr<curl_task> task,
                                             std::vector<finished_transfer>& finished) {
    CURL* const handle = task->get_handle();
    // Without a multi handle (never made, or released by this very thread
    // from a host callback) libcurl refuses the transfer, which then
    // finishes unanswered rather than never.
    if (multi_handle == nullptr || curl_multi_add_handle(multi_handle, handle) != CURLM_OK) {
        finished.push_back({std::move(task), 0, CURLE_FAILED_INIT});
        return;
    }
    active_tasks[handle] = std::move(task);
}

void curl_task_solver::engine::act_locked(curl_socket_t fd, int mask) {
    if (fd != CURL_SOCKET_TIMEOUT) {
        auto const found = sockets.find(fd);
        if (found == sockets.end() || !found->second.wanted) {
            // An idle connection stirred (most likely its peer closed it):
            // out of the wait set; libcurl finds out when it next uses it.
            ::epoll_ctl(wait_fd, EPOLL_CTL_DEL, fd, nullptr);
            if (found != sockets.end()) {
                sockets.erase(found);
            }
            return;
        }
    }
    int running = 0;
    curl_multi_socket_action(multi_handle, fd, mask, &running);
}

void curl_task_solver::engine::settle_timer_locked() {
    if (multi_handle == nullptr) {
        return;
    }
    // libcurl moves its timer on each time it has run what was due.
    for (int round = 0; round < 4 && timer_due && *timer_due <= clock_type::now(); ++round) {
        act_locked(CURL_SOCKET_TIMEOUT, 0);
    }
    if (timer_due && *timer_due <= clock_type::now()) {
        // Its own clock says not yet (it counts in whole milliseconds and
        // may read another clock): asked again, with at least a millisecond
        // to go, so the driver's thread does not spin meanwhile.
        long remaining_ms = -1;
        curl_multi_timeout(multi_handle, &remaining_ms);
        if (remaining_ms < 0) {
            timer_due.reset();
        } else {
            timer_due = clock_type::now() + std::chrono::milliseconds(std::max(remaining_ms, 1L));
        }
    }
    // Set only when it must fire sooner: a timer that fires when libcurl no
    // longer needs it costs one idle turn, while setting it for every
    // transfer would cost each request a system call.
    if (!timer_due || (timer_armed && *timer_armed <= *timer_due)) {
        return;
    }
    auto const since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(timer_due->time_since_epoch()).count();
    itimerspec setting{};
    setting.it_value.tv_sec = static_cast<time_t>(since_epoch / 1000000000);
    setting.it_value.tv_nsec = static_cast<long>(since_epoch % 1000000000);
    ::timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &setting, nullptr);
    timer_armed = timer_due;
}

void curl_task_solver::engine::collect_locked(std::vector<finished_transfer>& finished) {
    if (multi_handle == nullptr) {
        return;
    }
    int remaining = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_handle, &remaining)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* const handle = message->easy_handle;
        CURLcode const result = message->data.result;
        long response_code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response_code);
        curl_multi_remove_handle(multi_handle, handle);
        std::shared_ptr<curl_task> task;
        if (auto const found = active_tasks.find(handle); found != active_tasks.end()) {
            task = std::move(found->second);
            active_tasks.erase(found);
        }
        finished.push_back({std::move(task), response_code, result});
    }
}

void curl_task_solver::engine::complete(std::vector<finished_transfer>& finished) {
    if (finished.empty()) {
        return;
    }
    for (auto& transfer : finished) {
        guarded_step([&] {
            if (!transfer.task) {
                log::global_log.log(log::error, "FATAL! MISSING TASK");
                return;
            }
            auto& record = transfer.task->get_response_payload();
            // Whatever libcurl's result: the request decides what a status
            // that came with a failed transfer is worth.
            record.status = static_cast<unsigned int>(transfer.response_code);
            record.error = static_cast<int>(transfer.result);
            if (singleton<http_comm::http_retry_scheduler>::get()) {
                http_comm::notify_task_completion(transfer.task->get_scheduler_id(), record.status, record.error,
                                                  record.text, record.headers, record.body);
            }
        });
        if (transfer.task) {
            guarded_step([&] { give_back(*transfer.task, max_idle_tasks); });
        }
    }
    std::size_t const count = finished.size();
    finished.clear();
    release_connections(count);
}

void curl_task_solver::engine::run() {
    running_driver = this;
    std::vector<finished_transfer> finished;
    std::vector<std::shared_ptr<curl_task>> attaching;
    std::vector<socket_event> ready;
    epoll_event events[max_events];
    while (!stop.load()) {
        int const count = ::epoll_wait(wait_fd, events, max_events, -1);
        if (count < 0) {
            if (errno != EINTR) {
                log::global_log.log(log::error, "CURL HTTP ERROR: waiting for sockets failed: {}", errno);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        bool timer_fired = false;
        ready.clear();
        for (int i = 0; i < count; ++i) {
            int const fd = events[i].data.fd;
            std::uint64_t drained = 0;
            if (fd == wake_fd) {
                (void)!::read(wake_fd, &drained, sizeof drained);
            } else if (fd == timer_fd) {
                (void)!::read(timer_fd, &drained, sizeof drained);
                timer_fired = true;
            } else {
                std::uint32_t const flags = events[i].events;
                int const mask = ((flags & EPOLLIN) != 0 ? CURL_CSELECT_IN : 0) |
                                 ((flags & EPOLLOUT) != 0 ? CURL_CSELECT_OUT : 0) |
                                 ((flags & (EPOLLERR | EPOLLHUP)) != 0 ? CURL_CSELECT_ERR : 0);
                ready.push_back({fd, mask});
            }
        }
        if (stop.load()) {
            break;
        }
        guarded_step([&] {
            {
                std::lock_guard<std::mutex> lock(hand_over_mutex);
                attaching.swap(incoming_tasks);
                for (auto& transfer : finished_elsewhere) {
                    finished.push_back(std::move(transfer));
                }
                finished_elsewhere.clear();
            }
            if (!ready.empty() || timer_fired || !attaching.empty()) {
                log::global_log.log(log::verbose, "performing curl multi");
                auto const lock = take_multi_handle();
                for (auto& task : attaching) {
                    attach_locked(std::move(task), finished);
                }
                if (timer_fired) {
                    timer_armed.reset();
                }
                if (multi_handle != nullptr) {
                    for (auto const& event : ready) {
                        act_locked(event.fd, event.mask);
                    }
                    if (timer_fired) {
                        act_locked(CURL_SOCKET_TIMEOUT, 0);
                    }
                }
                settle_timer_locked();
                collect_locked(finished);
            }
            attaching.clear();
            complete(finished);
            admit_waiting();
        });
        finished.clear();
        attaching.clear();
    }
}

}  // namespace corvelin::http_comm_impl
