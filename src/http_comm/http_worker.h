#pragma once

#include <string>

#include "foundation/error.h"

namespace corvelin::http_comm {

// The whole asynchronous pipeline as one module: the libcurl back end, then
// the pending-request pool and the retry scheduler. The pool and the
// scheduler are made even when the back end fails (15), which is returned.
error::code startup_worker();

// Pool, scheduler, then the back end; requests still pending are dropped
// without their callbacks. Always 0.
error::code shutdown_worker();

// Hands the proxy to the back end; 16 while the back end is not running.
error::code set_proxy_address(std::string const& proxy);

}  // namespace corvelin::http_comm
