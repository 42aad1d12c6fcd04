#pragma once

#include <functional>
#include <utility>

#include "foundation/log.h"
#include "http_comm/http_response.h"

namespace corvelin {

// A unit of work queued for the host's thread.
class ibase_job {
public:
    virtual ~ibase_job() = default;
    virtual void execute() {}
};

// A completion callback together with the response it is to be called with.
template <class F>
class job;

template <class F, class R>
class job<void (F::*)(http_comm::http_response<R> const&) const> : public ibase_job {
public:
    explicit job(F const& callable) : callback(callable) {
        log::global_log.log(log::verbose, "constructing job: copying lambda object");
    }

    // Binds the response; nothing runs until execute().
    void operator()(http_comm::http_response<R> const& response) {
        bound_call = [callable = callback, bound = response]() { callable(bound); };
    }

    void execute() override {
        if (bound_call) {
            bound_call();
        }
    }

private:
    F callback;
    std::function<void()> bound_call;
};

template <class F>
class job : public job<decltype(&F::operator())> {
public:
    explicit job(F const& callable) : job<decltype(&F::operator())>(callable) {
        log::global_log.log(log::verbose, "constructing job: copying lambda object");
    }
};

}  // namespace corvelin
