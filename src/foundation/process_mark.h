#pragma once

#include <cstdint>

// Tells a process apart from any later one given the same id. The system
// hands an id out again once its process has ended: a child forked from a
// child of a process that has quit can be given that process's id (in a pid
// namespace, or once the ids wrap round), and it has that process's memory.
// What a process left in memory is therefore marked with its id paired with
// how many forks the memory has gone through: a fork handler counts them in
// the child. A child made with vfork runs no fork handler, but it never has
// its parent's id.
namespace corvelin::process_mark {

using mark = std::uint64_t;

// The calling process's mark; never 0. Async-signal-safe.
mark of_this_process() noexcept;

// Whether `marked` is the calling process's mark.
bool is_this_process(mark marked) noexcept;

}  // namespace corvelin::process_mark
