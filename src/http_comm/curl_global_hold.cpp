#include "http_comm/curl_global_hold.h"

#include <mutex>

#include <curl/curl.h>

namespace corvelin::http_comm_impl {
namespace {

std::mutex current_mutex;

// Never destroyed: a host thread may send a request, or start the back end,
// while the process exits. Left to the statics' teardown, the back end's
// reference would also clean libcurl up under a transfer still running.
std::shared_ptr<curl_global_hold>& current_hold() {
    static auto* const hold = new std::shared_ptr<curl_global_hold>();
    return *hold;
}

}  // namespace

curl_global_hold::~curl_global_hold() {
    curl_global_cleanup();
}

std::shared_ptr<curl_global_hold> curl_global_hold::current() {
    std::lock_guard<std::mutex> lock(current_mutex);
    return current_hold();
}

void curl_global_hold::adopt_initialisation() {
    std::lock_guard<std::mutex> lock(current_mutex);
    if (!current_hold()) {
        current_hold() = std::make_shared<curl_global_hold>();
    }
}

bool curl_global_hold::release_current() {
    std::shared_ptr<curl_global_hold> released;
    {
        std::lock_guard<std::mutex> lock(current_mutex);
        released.swap(current_hold());
    }
    // The cleanup, when this was the last holder, runs unlocked.
    return released != nullptr;
}

}  // namespace corvelin::http_comm_impl
