#include "foundation/module_unload.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/openssl_lifetime.h"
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

// Set as the teardown begins, read without the list's lock by code that the
// teardown itself runs.
std::atomic<bool> teardown_started{false};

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
// destructor runs before theirs. OpenSSL's own cleanup at exit, if it has
// one, must run after it, since the modules' threads use OpenSSL until they
// are released: settled before the guard is registered, that cleanup is
// either another user's, registered earlier and so run later, or none.
struct unload_guard {
    unload_guard() { keep_openssl_until_process_end(); }
    ~unload_guard() { release_all(); }
};

}  // namespace

void register_teardown_at_exit() { static unload_guard const guard; }

bool release_at_unload(void (*release)()) {
    register_teardown_at_exit();
    auto& state = list();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.unloading) {
        return false;
    }
    release_record const record{release, process_mark::of_this_process()};
    state.releases.erase(std::remove(state.releases.begin(), state.releases.end(), record), state.releases.end());
    state.releases.push_back(record);
    return true;
}

void release_all() {
    std::vector<release_record> releases;
    {
        auto& state = list();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.unloading = true;
        releases.swap(state.releases);
    }
    teardown_started.store(true);
    for (auto record = releases.rbegin(); record != releases.rend(); ++record) {
        if (filled_by_this_process(*record)) {
            record->release();
        }
    }
}

bool teardown_begun() noexcept { return teardown_started.load(); }

}  // namespace corvelin::module_unload
