#pragma once

// ============================================================================
// What a transport back end must offer (the `Backend` policy of
// http_request_task and request_sender; corvelin::http_comm_impl::curl is the
// production one). A class of static member templates, no instance:
//
//   template <class F>
//   static corvelin::error::code send(std::uint64_t id,
//                                     corvelin::http_comm::http_method const& method,
//                                     std::string const& url,
//                                     std::vector<corvelin::http_comm::http_header> const& headers,
//                                     std::string const& body,
//                                     F const& callback);
//
//   template <class F>
//   static corvelin::error::code synchronous_send(corvelin::http_comm::http_method const& method,
//                                                 std::string const& url,
//                                                 std::vector<corvelin::http_comm::http_header> const& headers,
//                                                 std::string const& body,
//                                                 F const& callback,
//                                                 corvelin::http_comm::transfer_deadline const* deadline);
//
// F is always std::function<void(corvelin::http_comm::http_response<R> const&)>
// for the endpoint's response type R (R may be void); it may be empty. The
// arguments are lvalues owned by the caller and valid only for the call: copy
// what must outlive it (by-value parameters are fine too).
//
// send<F>: one asynchronous attempt of the pending request `id` (its
// identifier in corvelin::http_comm::pending_request_pool). `body` is the
// request's compact JSON text (empty for a bodiless GET).
//   - Called on the sending thread for the first attempt (the host's thread,
//     also from inside cvl_tick, the profiler's upload thread, the
//     system-information gatherer's thread, ...) and on the retry scheduler's
//     thread for every re-send. Several threads may call it at once.
//   - Returns 0 when the attempt was accepted, or the refusal's number (8,
//     corvelin::error::missing_http_worker_thread, while the request submitter
//     does not exist or the back end is shutting down; 11,
//     corvelin::error::missing_pending_request_pool, once the pool that issued
//     `id` is no longer the current one). A refused attempt must never be
//     reported afterwards; the sender then releases the pending request and
//     returns the number, or 11 when the worker was shut down meanwhile.
//   - Every accepted attempt is reported exactly once, from any thread of the
//     back end, by calling
//        corvelin::http_comm::notify_task_completion(
//            std::uint64_t id,                 // the id passed to send
//            unsigned int status,              // HTTP status, 0 when no answer; kept
//                                              // when the transfer failed after it
//            int error,                        // libcurl's CURLcode, 0 when none
//            std::string const& text,          // the request URL
//            std::vector<corvelin::http_comm::http_header> const& headers,  // response headers, in arrival order
//            std::string const& body);         // raw response body
//     (declared in "http_comm/http_retry_scheduler.h"), but only while
//     corvelin::singleton<corvelin::http_comm::http_retry_scheduler>::get()
//     is set; otherwise the outcome is dropped. An attempt the back end
//     cannot carry out (unknown method, no transfer driver) is reported with
//     status 0, error 0, the URL, no headers and an empty body.
//   - The task has already counted the attempt and marked itself in flight
//     before send is called, so the report may come from another thread
//     before send returns, or even from inside send.
//   - Report with no lock of the back end held: the completion logs through
//     the host's log callback and may lead to further sends.
//   - The callback is carried but not called on this path: the request task
//     builds the response and queues the job for cvl_tick itself.
//
// synchronous_send<F>: one blocking attempt on the calling thread (the log
// streamer's upload), no pending request, no retry. Returns 8 when the
// request submitter does not exist (the callback is then not called);
// otherwise performs the transfer, calls the callback (through
// corvelin::http_comm::construct_response_callback) on this thread with
// status, the OS error number of the last failed connection attempt, the URL,
// the headers and the body, and returns 0. The attempt has an overall
// time-out of its own; when `deadline` is not null it also gives up (status
// 0) once the deadline has passed, which another thread may bring forward
// while the attempt runs.
//
// Both paths keep only corvelin::http_comm::kept_body_prefix_bytes of the
// response body when R is void: nothing decodes that body, it only feeds a
// log line or an error text.
// ============================================================================

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "http_comm/bus_transmitter.h"
#include "http_comm/callback_queue.h"
#include "http_comm/common.h"
#include "http_comm/http_request_task_base.h"
#include "http_comm/job.h"
#include "http_comm/transfer_deadline.h"

namespace corvelin::http_comm {

// One pending asynchronous request with its retry state. Three threads reach
// it: the sender (first send), the retry scheduler (re-sends) and the back
// end's completion thread. The flags keep them apart: the scheduler acts only
// on a registered task that is neither in flight nor done, and a completion
// arrives only for a send that is out. Every field is atomic, and an attempt
// is counted and marked in flight before it is handed to the back end.
template <class Backend, class Topic>
class http_request_task final : public http_request_task_base, public bus_transmitter<callback_queue> {
public:
    using response_type = typename Topic::ResponseType;
    using callback_type = std::function<void(response_type const&)>;

    static constexpr std::uint32_t max_attempts = 10;
    static constexpr std::int64_t max_delay_ms = 10000;
    static constexpr std::int64_t first_delay_ms = 1000;

    explicit http_request_task(Topic const& assembled) : topic(assembled) {}
    explicit http_request_task(Topic&& assembled) : topic(std::move(assembled)) {}

    // Called by the sender once the pool holds the task.
    void mark_registered(std::uint64_t pool_id) noexcept {
        id.store(pool_id);
        registered.store(true);
    }

    error::code send_initial_request() override {
        if (!registered.load() || done.load()) {
            return error::request_task_not_sendable;
        }
        std::uint32_t unsent = 0;
        if (!attempts.compare_exchange_strong(unsent, 1)) {
            return error::request_task_not_sendable;
        }
        in_flight.store(true);
        return hand_to_backend();
    }

    error::code update_restart_tick(long long elapsed) override {
        if (!registered.load() || in_flight.load() || done.load()) {
            return error::success;
        }
        if (elapsed_ms.fetch_add(elapsed) + elapsed <= delay_ms.load()) {
            return error::success;
        }
        bool idle = false;
        if (!in_flight.compare_exchange_strong(idle, true)) {
            return error::success;
        }
        std::int64_t const delay = delay_ms.load();
        delay_ms.store(delay < max_delay_ms ? delay * 2 : max_delay_ms);
        elapsed_ms.store(0);
        attempts.fetch_add(1);
        hand_to_backend();
        return error::success;
    }

    error::code notify_task(unsigned int answered_status, int error, std::string const& text,
                            std::vector<http_header> const& headers, std::string const& body) override {
        // A transfer that failed after its status line (cut short, timed
        // out) never counts as a success, its answer being incomplete; any
        // other status stands, so a cut-short 503 is sent again like a 503.
        unsigned int const status = error != 0 && answered_status == Topic::success_status ? 0U : answered_status;
        std::uint32_t const sent = attempts.load();
        bool const budget_spent = enable_sdk::get() ? sent >= max_attempts : sent != 0;
        bool const finished = status == Topic::success_status || is_client_side_error(status) || budget_spent;
        if (!finished) {
            log::global_log.log(log::verbose, "Retry attempt(s): {}; Failed HTTP request [{}]; topic: [{}], trace_id: [{}]",
                                sent, status, Topic::topic_name, get_header_value("X-Qv-Traceid", headers));
            in_flight.store(false);
            return error::http_request_incomplete;
        }
        // A second report of a finished task never runs the callback twice.
        if (!done.exchange(true) && topic.callback) {
            log::global_log.log(log::verbose,
                                "Retry Attempt(s): {}; HTTP status: [{}], socket err: [{}], Launching callback for topic: [{}]",
                                sent, status, error, Topic::topic_name);
            response_type response;
            response.assemble_response(status, error, text, headers, body);
            auto const finished_job = std::make_shared<job<callback_type>>(topic.callback);
            (*finished_job)(std::move(response));
            send(finished_job);
        }
        in_flight.store(false);
        return error::http_request_completed;
    }

    Topic const& get_topic() const noexcept { return topic; }
    std::uint64_t get_id() const noexcept { return id.load(); }
    std::uint32_t get_attempts() const noexcept { return attempts.load(); }
    std::int64_t get_delay_ms() const noexcept { return delay_ms.load(); }
    std::int64_t get_elapsed_ms() const noexcept { return elapsed_ms.load(); }
    bool is_in_flight() const noexcept { return in_flight.load(); }
    bool is_waiting_for_resend() const noexcept override {
        return registered.load() && !in_flight.load() && !done.load();
    }
    bool is_done() const noexcept { return done.load(); }

private:
    error::code hand_to_backend() {
        auto const& request = topic.request;
        return Backend::template send<callback_type>(id.load(), request.method, request.url, request.headers,
                                                     request.serialized_body, topic.callback);
    }

    std::atomic<std::uint64_t> id{0};
    std::atomic<bool> registered{false};
    std::atomic<std::uint32_t> attempts{0};
    std::atomic<std::int64_t> elapsed_ms{0};
    std::atomic<std::int64_t> delay_ms{first_delay_ms};
    std::atomic<bool> in_flight{true};
    std::atomic<bool> done{false};
    Topic const topic;
};

}  // namespace corvelin::http_comm
