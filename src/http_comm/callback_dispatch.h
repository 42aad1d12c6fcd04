#pragma once

#include "foundation/error.h"

namespace corvelin::http_comm {

// Runs the oldest queued completion job on the calling thread: 9 without the
// callback queue, 13 when nothing is queued, else 0 (also when the callback
// threw: that is logged, and the job counts as run).
error::code execute_callback();

// Drops every queued job unrun and forgets every pending request: 11 without
// the pending-request pool, 9 without the callback queue, else 0.
error::code clear_all_pending_tasks();

}  // namespace corvelin::http_comm
