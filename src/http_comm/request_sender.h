#pragma once

#include <memory>
#include <utility>

#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/singleton.h"
#include "http_comm/http_request_task.h"
#include "http_comm/pending_request_pool.h"
#include "http_comm/transfer_deadline.h"

namespace corvelin::http_comm {

// The one way to send an endpoint: instantiated on the back end and on the
// type of the endpoint's `assemble`, and called with exactly its arguments.
template <class Backend, class AssembleFn>
struct request_sender;

template <class Backend, class Topic, class... Args>
struct request_sender<Backend, void (Topic::*)(Args...)> {
    // Asynchronous, with retries; the callback runs later inside cvl_tick.
    // Safe from any thread, also while another one starts or shuts the
    // worker down. 11 without the pending-request pool; otherwise the first
    // attempt's result: 0, or the back end's refusal, in which case the
    // request is dropped and its callback never runs. A send that the
    // worker's shutdown overtook is refused with 11 as well, as if it had
    // come after it.
    static error::code send(Args... args) {
        std::shared_ptr<pending_request_pool> const pool = singleton<pending_request_pool>::get();
        if (!pool) {
            return error::missing_pending_request_pool;
        }
        Topic topic;
        topic.assemble(args...);
        auto const task = std::make_shared<http_request_task<Backend, Topic>>(std::move(topic));
        std::uint64_t const id = pool->register_object(task);
        task->mark_registered(id);
        auto const& request = task->get_topic().request;
        log::global_log.log(log::verbose, "Sending {} HTTP request to: {}", request.method.name, request.url);
        error::code const result = task->send_initial_request();
        if (result != error::success) {
            pool->set_unused(id);
            if (singleton<pending_request_pool>::get() != pool) {
                return error::missing_pending_request_pool;
            }
        }
        return result;
    }

    // One blocking attempt on this thread, no pool and no retry; the callback
    // runs here before the call returns. The back end's number: 8 without
    // the request submitter, else 0.
    static error::code synchronous_send(Args... args) { return synchronous_send_within(nullptr, args...); }

    // The same, given up (as a transfer without an answer) once `deadline`
    // has passed; another thread may bring it forward meanwhile. Null: only
    // the back end's own time-out applies.
    static error::code synchronous_send_within(transfer_deadline const* deadline, Args... args) {
        Topic topic;
        topic.assemble(args...);
        auto const& request = topic.request;
        log::global_log.log(log::verbose, "Sending {} HTTP request synchronously to: {}", request.method.name,
                            request.url);
        using callback_type = typename http_request_task<Backend, Topic>::callback_type;
        return Backend::template synchronous_send<callback_type>(request.method, request.url, request.headers,
                                                                 request.serialized_body, topic.callback, deadline);
    }
};

}  // namespace corvelin::http_comm
