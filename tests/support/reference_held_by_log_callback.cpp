/*
 * Installs a log callback that, the first time exactly `line` goes out, takes a reference with
 * `take` and holds it on the logging thread until `let_go()` or ten seconds pass. The test waits
 * for that hold with `wait_until_held`. The destructor lets go, then removes the callback.
 */
#include "support/reference_held_by_log_callback.h"

#include <utility>

#include "foundation/log.h"

namespace corvelin::test {

reference_held_by_log_callback::reference_held_by_log_callback(std::string line,
                                                               std::function<std::shared_ptr<void>()> take) {
    corvelin::log::set_callback([this, line = std::move(line), take = std::move(take)](cvl_log_severity,
                                                                                        char const* message) {
        // The exchange lets only the first matching line take the reference; every other call
        // returns at once.
        if (message != line || fired_.exchange(true)) {
            return;
        }
        // `last_user` is destroyed when the lambda returns, after the wait, so the reference is
        // dropped on the logging thread.
        auto const last_user = take();
        holding_.set_value();
        released_signal_.wait_for(std::chrono::seconds(10));
    });
}

reference_held_by_log_callback::~reference_held_by_log_callback() {
    let_go();
    corvelin::log::set_callback(nullptr);
}

bool reference_held_by_log_callback::wait_until_held(std::chrono::milliseconds timeout) {
    // A promise gives out its future only once, so a second call throws std::future_error.
    return holding_.get_future().wait_for(timeout) == std::future_status::ready;
}

void reference_held_by_log_callback::let_go() {
    // set_value on a promise a second time would throw, so later calls do nothing.
    if (!std::exchange(let_go_, true)) {
        released_.set_value();
    }
}

}  // namespace corvelin::test
