#include "foundation/module_unload.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/process_mark.h"

namespace corvelin::module_unload {

namespace {

struct release_record {
    void (*release)();
    process_mark::mark filled_by;

    bool operator==(release_record const& other) const { return release == other.release; }
};

struct release_list {
    std::mutex mutex;
    std::vector<release_record> releases;  // oldest first
    bool unloading = false;
};

// Never destroyed: a module released at unload may still fill or empty a
// holder of its own.
release_list& list() {
    static auto* const instance = new release_list();
    return *instance;
}

// A forked child has its parent's modules, not their threads: releasing
// them would join threads it does not have and end its parent's work. They
// stay as they stand, whatever id the system gave the child; exit ends it.
bool filled_by_this_process(release_record const& record) noexcept {
    return process_mark::is_this_process(record.filled_by);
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
    release_record const record{release, process_mark::of_this_process()};
    state.releases.erase(std::remove(state.releases.begin(), state.releases.end(), record), state.releases.end());
    state.releases.push_back(record);
}

void release_all() {
    std::vector<release_record> releases;
    {
        auto& state = list();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.unloading = true;
        releases.swap(state.releases);
    }
    for (auto record = releases.rbegin(); record != releases.rend(); ++record) {
        if (filled_by_this_process(*record)) {
            record->release();
        }
    }
}

}  // namespace corvelin::module_unload
