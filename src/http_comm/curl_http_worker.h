#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/singleton.h"
#include "http_comm/curl_task_solver.h"
#include "http_comm/curl_task_submitter.h"
#include "http_comm/http_method.h"
#include "http_comm/http_records.h"
#include "http_comm/pending_request_pool.h"

namespace corvelin::http_comm_impl {

// The libcurl back end as the request pipeline sees it: module start-up and
// shutdown, the proxy, and the two ways of sending.
class curl {
public:
    // libcurl's global state, then the callback queue, the transport-task
    // pool, the request submitter and the transfer driver. 15 when libcurl
    // cannot be initialised, in which case nothing is made.
    static error::code start_module();
    // Stops the transfer driver, tears the four objects down in reverse
    // order, then lets go of libcurl's global state, which is cleaned up once
    // no library thread is inside libcurl any more (at once, unless the host
    // shut down from one).
    static error::code shutdown_module();
    // Applies to every transfer configured afterwards; 16 without a submitter.
    static error::code set_proxy_address(std::string const& proxy);

    // Queues one asynchronous attempt of pending request `id`; its outcome is
    // reported through notify_task_completion. Any thread may send, also
    // while the host shuts the back end down: 8 without a submitter or once
    // the back end is stopping, 11 when `id` belongs to a pending-request
    // pool that shutdown has released since; nothing is reported then.
    template <class F>
    static error::code send(std::uint64_t id, http_comm::http_method const& method, std::string const& url,
                            std::vector<http_comm::http_header> const& headers, std::string const& body,
                            F const& /*callback*/) {
        auto const submitter = singleton<curl_task_submitter>::get();
        if (!submitter) {
            return error::missing_http_worker_thread;
        }
        // The request's pool is checked after the back end's parts are
        // taken: while it is current, those parts belong to the same run,
        // since shutdown releases the pool first. From here on, only the
        // driver's own stop can overtake the send, and the driver refuses it.
        auto const driver = singleton<curl_task_solver>::get();
        if (!http_comm::is_current_request(id)) {
            return error::missing_pending_request_pool;
        }
        // The request task builds the typed response itself on this path, so
        // the callback does not travel with the transfer.
        return submitter->submit_to(driver, id, method.name, url, headers,
                                    std::vector<unsigned char>(body.begin(), body.end()),
                                    kept_body_bytes_for<F>::value);
    }

    // Performs one attempt on this thread and calls the callback here before
    // returning; the attempt gives up once `deadline` (if any) has passed.
    // 8 without a submitter (the callback is then not called).
    template <class F>
    static error::code synchronous_send(http_comm::http_method const& method, std::string const& url,
                                        std::vector<http_comm::http_header> const& headers, std::string const& body,
                                        F const& callback, http_comm::transfer_deadline const* deadline = nullptr) {
        auto const submitter = singleton<curl_task_submitter>::get();
        if (!submitter) {
            return error::missing_http_worker_thread;
        }
        return submitter->execute_task_synchronously(
            method.name, url, headers, std::vector<unsigned char>(body.begin(), body.end()), callback, deadline);
    }
};

}  // namespace corvelin::http_comm_impl
