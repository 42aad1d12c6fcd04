#pragma once

#include <string>
#include <vector>

#include "foundation/error.h"
#include "http_comm/http_records.h"

namespace corvelin::http_comm {

// A pending asynchronous request as the pool, the retry scheduler and the
// completion routing see it, whatever its endpoint.
class http_request_task_base {
public:
    virtual ~http_request_task_base() = default;

    // Adds the milliseconds since the scheduler's previous tick to the task's
    // back-off and sends again once it has run out. Always 0.
    virtual error::code update_restart_tick(long long elapsed_ms) = 0;

    // The first send: 0 or the back end's refusal; 35 when the task is not
    // registered, was already sent or is finished.
    virtual error::code send_initial_request() = 0;

    // One completed send: 31 when the task is finished, 32 when it will be
    // sent again.
    virtual error::code notify_task(unsigned int status, int error, std::string const& text,
                                    std::vector<http_header> const& headers, std::string const& body) = 0;

    // True while the task is registered, neither in flight nor finished:
    // only then can a tick send it again. Last, after the operations every
    // user of a pending request relies on.
    virtual bool is_waiting_for_resend() const noexcept = 0;
};

}  // namespace corvelin::http_comm
