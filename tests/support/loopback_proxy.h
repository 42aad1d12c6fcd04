#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/scratch_dir.h"

namespace corvelin::test {

// A real forward proxy (tinyproxy) on a free loopback port, started for the
// object's lifetime. It adds a "Via" header to what it forwards, which is how
// a test tells a proxied request from a direct one.
class loopback_proxy {
public:
    static bool available();

    loopback_proxy();
    ~loopback_proxy();

    loopback_proxy(loopback_proxy const&) = delete;
    loopback_proxy& operator=(loopback_proxy const&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    // "http://127.0.0.1:<port>", in the syntax libcurl takes as a proxy.
    std::string address() const;

private:
    // Starts tinyproxy on `port`; false when it did not come up there.
    bool start_on(std::uint16_t port);

    scratch_dir folder_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace corvelin::test
