#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "foundation/log.h"
#include "http_comm/http_response.h"

namespace corvelin {

// A unit of work queued for the host's thread.
class ibase_job {
public:
    virtual ~ibase_job() = default;
    virtual void execute() {}

    // The response body the job keeps for its callback, in bytes.
    virtual std::size_t body_bytes() const noexcept { return 0; }
    // Keeps only the first `kept` bytes of that body (the status, headers and
    // decoded members stay whole).
    virtual void cut_body(std::size_t /*kept*/) {}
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
    void operator()(http_comm::http_response<R> response) { bound = std::move(response); }

    void execute() override {
        if (bound) {
            callback(*bound);
        }
    }

    std::size_t body_bytes() const noexcept override { return bound ? bound->body.size() : 0; }

    void cut_body(std::size_t kept) override {
        if (bound && bound->body.size() > kept) {
            bound->body.resize(kept);
            bound->body.shrink_to_fit();
        }
    }

private:
    F callback;
    std::optional<http_comm::http_response<R>> bound;
};

template <class F>
class job : public job<decltype(&F::operator())> {
public:
    explicit job(F const& callable) : job<decltype(&F::operator())>(callable) {
        log::global_log.log(log::verbose, "constructing job: copying lambda object");
    }
};

}  // namespace corvelin
