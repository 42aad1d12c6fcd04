#pragma once

#include <memory>

namespace corvelin::http_comm_impl {

// One successful curl_global_init of the back end's start-up, cleaned up when
// the last holder lets go. Shutdown drops the back end's own reference, but a
// library thread the host shut the library down from (through its log
// callback) may still be in the middle of libcurl calls: the driver, the
// submitter and every transport task hold the state, so the cleanup waits
// for them.
class curl_global_hold {
public:
    curl_global_hold() = default;
    ~curl_global_hold();

    curl_global_hold(curl_global_hold const&) = delete;
    curl_global_hold& operator=(curl_global_hold const&) = delete;

    // The running back end's hold; null before start-up and after shutdown.
    static std::shared_ptr<curl_global_hold> current();
    // Takes charge of an initialisation that just succeeded, unless a hold
    // is current already: that one stays and the new initialisation is left
    // unpaired, as a second start-up without a shutdown always left it.
    static void adopt_initialisation();
    // Drops the back end's reference; answers whether there was one.
    static bool release_current();
};

}  // namespace corvelin::http_comm_impl
