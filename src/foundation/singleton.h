#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "foundation/module_unload.h"

namespace corvelin {

// One process-wide instance of a module. Users copy the pointer for the
// length of one operation and treat an empty one as a missing module.
// Reads go through get(): shutdown may empty the holder while a library
// thread reads it, so every access is an atomic shared-pointer operation.
template <class T>
class singleton {
public:
    static inline std::mutex mtx;

    // Returns the existing module unchanged, or makes one from the arguments.
    // The module is built without the lock, since its constructor may log and
    // the host's log callback may call back in; should another module have
    // been stored meanwhile, that one is kept and the new one released.
    // Returns null once the teardown at exit or unload has begun: a module
    // made then would keep its threads running past it.
    template <class... Args>
    static std::shared_ptr<T> create(Args&&... args) {
        if (auto existing = get()) {
            return existing;
        }
        auto made = std::make_shared<T>(std::forward<Args>(args)...);
        std::shared_ptr<T> kept;
        {
            std::lock_guard<std::mutex> lock(mtx);
            kept = std::atomic_load(&holder_.module);
            // Recorded before it is stored, under the lock that its release
            // takes: a teardown that begins in between empties the holder.
            if (!kept && module_unload::release_at_unload(&singleton::destroy)) {
                std::atomic_store(&holder_.module, made);
                return made;
            }
        }
        made.reset();
        return kept;
    }

    // Drops the holder's reference; when it was the last one the module's
    // destructor runs here, before destroy returns. It runs after the lock is
    // released: it may log, and the host's log callback may call back into a
    // function that creates or destroys this module.
    static void destroy() {
        std::shared_ptr<T> released;
        {
            std::lock_guard<std::mutex> lock(mtx);
            released = std::atomic_exchange(&holder_.module, std::shared_ptr<T>());
        }
        released.reset();
    }

    static std::shared_ptr<T> get() noexcept { return std::atomic_load(&holder_.module); }

private:
    // Not destroyed with the statics: the teardown at exit or unload
    // (module_unload) empties it first, and in a forked child, which has
    // its parent's module but not its threads, the module stays as it is.
    union holder {
        constexpr holder() noexcept : module() {}
        ~holder() {}
        std::shared_ptr<T> module;
    };
    static inline holder holder_;
};

}  // namespace corvelin
