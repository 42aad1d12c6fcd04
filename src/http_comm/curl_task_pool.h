#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "http_comm/curl_task.h"
#include "http_comm/pool.h"

namespace corvelin::http_comm_impl {

// Reusable transport tasks of the asynchronous path.
class curl_task_pool : public pool<curl_task> {};

// Readies a used task for its next transfer and hands it back to the pool
// that lent it, if that pool is still there; beyond `max_idle` waiting
// tasks, it is freed instead.
inline void give_back(curl_task& task, std::size_t max_idle = std::numeric_limits<std::size_t>::max()) {
    std::uint64_t const pool_id = task.get_task_pool_id();
    auto const lender = task.get_lender().lock();
    task.reset();
    if (lender) {
        lender->set_unused(pool_id, max_idle);
    }
}

}  // namespace corvelin::http_comm_impl
