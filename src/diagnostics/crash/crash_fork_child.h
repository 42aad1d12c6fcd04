#pragma once

// A forked child has its parent's memory, not its threads: the crashes under
// way, the holder of the crash-dump lock and the host-code watcher that it
// inherits are its parent's. Given an id one of them names, the child would
// wait for a crash that never ends, or take its own crash for one already
// being handled; it would wait for a watcher that never ends.
namespace corvelin::crash_fork_child {

// Registers, once per process, what a child forked from then on does first:
// forget them.
void install() noexcept;

// Whether the calling process is a child made with vfork, which runs in its
// parent's memory until its exec: what its crash leaves there outlives it.
// Async-signal-safe.
bool runs_in_parents_memory() noexcept;

}  // namespace corvelin::crash_fork_child
