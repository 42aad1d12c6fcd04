#pragma once

#include "http_comm/http_request_task_base.h"
#include "http_comm/pool.h"

namespace corvelin::http_comm {

// The asynchronous requests that are waiting for an answer or a re-send.
class pending_request_pool : public pool<http_request_task_base> {};

}  // namespace corvelin::http_comm
