#pragma once

#include "http_comm/curl_task.h"
#include "http_comm/pool.h"

namespace corvelin::http_comm_impl {

// Reusable transport tasks of the asynchronous path.
class curl_task_pool : public pool<curl_task> {};

}  // namespace corvelin::http_comm_impl
