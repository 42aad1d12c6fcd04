#include "foundation/module_unload.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace corvelin::module_unload {

namespace {

struct release_list {
    std::mutex mutex;
    std::vector<void (*)()> releases;  // oldest first
    bool unloading = false;
};

// Never destroyed: a module released at unload may still fill or empty a
// holder of its own.
release_list& list() {
    static auto* const instance = new release_list();
    return *instance;
}

// Built on the first record, so after every holder of the library: its
// destructor runs before theirs.
struct unload_guard {
    ~unload_guard() { release_all(); }
};

}  // namespace

void register_teardown_at_exit() { static unload_guard const guard; }

void release_at_unload(void (*release)()) {
    register_teardown_at_exit();
    auto& state = list();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.unloading) {
        return;
    }
    state.releases.erase(std::remove(state.releases.begin(), state.releases.end(), release), state.releases.end());
    state.releases.push_back(release);
}

void release_all() {
    std::vector<void (*)()> releases;
    {
        auto& state = list();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.unloading = true;
        releases.swap(state.releases);
    }
    for (auto release = releases.rbegin(); release != releases.rend(); ++release) {
        (*release)();
    }
}

}  // namespace corvelin::module_unload
