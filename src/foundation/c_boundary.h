#pragma once

#include <exception>
#include <utility>

#include "foundation/log.h"

namespace corvelin {

// Every exported function runs its body through this: no exception may reach
// the host, so anything thrown is logged and the function's natural failure
// value is answered instead.
template <class Result, class Body>
Result guarded_call(char const* function_name, Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (std::exception const& e) {
        log::global_log.log(log::error, "{} failed: {}", function_name, e.what());
    } catch (...) {
        log::global_log.log(log::error, "{} failed with an unknown exception", function_name);
    }
    return failure;
}

// The same for exported functions that answer nothing.
template <class Body>
void guarded_call(char const* function_name, Body&& body) noexcept {
    guarded_call(function_name, false, [&] {
        std::forward<Body>(body)();
        return true;
    });
}

}  // namespace corvelin
