#include "http_comm/callback_dispatch.h"

#include <exception>
#include <memory>

#include "foundation/log.h"
#include "foundation/singleton.h"
#include "http_comm/callback_queue.h"
#include "http_comm/pending_request_pool.h"

namespace corvelin::http_comm {

error::code execute_callback() {
    std::shared_ptr<callback_queue> const queue = singleton<callback_queue>::get();
    if (!queue) {
        return error::missing_callback_queue;
    }
    auto next = queue->pop_front();
    if (!next) {
        return error::no_callback_to_call;
    }
    // No lock is held here: the callback may send requests, and the transport
    // may queue further jobs meanwhile.
    try {
        (*next)->execute();
    } catch (std::exception const& e) {
        log::global_log.log(log::error, "A completion callback threw: {}", e.what());
    } catch (...) {
        log::global_log.log(log::error, "A completion callback threw an unknown exception");
    }
    return error::success;
}

error::code clear_all_pending_tasks() {
    std::shared_ptr<callback_queue> const queue = singleton<callback_queue>::get();
    std::shared_ptr<pending_request_pool> const pool = singleton<pending_request_pool>::get();
    if (!pool) {
        return error::missing_pending_request_pool;
    }
    if (!queue) {
        return error::missing_callback_queue;
    }
    // The jobs are destroyed here, after the queue's lock is released.
    queue->take_all();
    pool->clear();
    return error::success;
}

}  // namespace corvelin::http_comm
