#pragma once

#include <sys/types.h>

namespace corvelin::ended_task {

// Whether a task that took part in crash handling has ended with its part
// undone: a thread that no longer exists, or a child made with vfork that
// shared this memory until it ended, reaped or not yet (its id then lives on
// in its exit state). Async-signal-safe.
bool has_ended(pid_t task_id) noexcept;

}  // namespace corvelin::ended_task
