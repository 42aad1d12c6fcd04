#pragma once

namespace corvelin::module_unload {

// Modules still held when the library is unloaded (or the process exits
// without a shutdown) are released newest first, the way the interface's own
// shutdown releases them, while every holder still exists. Left to the order
// of static destruction, a module's threads could reach a holder that is
// already gone, or its last user could end up joining them.
//
// Records the release function of a holder about to be filled; a holder
// filled again moves to the newest place. Answers false, recording nothing,
// once the teardown has begun: a module made then would outlive it with its
// threads running, so the caller does not keep it.
[[nodiscard]] bool release_at_unload(void (*release)());

// Releases every recorded holder, newest first; later records are ignored.
// Only the holders this very process filled: in a forked child, whatever id
// the system gave it, those of its parent are left as they stand.
void release_all();

// Whether the release at exit or unload has begun.
bool teardown_begun() noexcept;

// Registers the release at unload now, should no holder have been recorded
// yet: an exit handler registered afterwards runs before it.
void register_teardown_at_exit();

}  // namespace corvelin::module_unload
