#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace corvelin::test {

// A loopback port on which nothing listens. The socket stays bound without
// listening, so connections are refused and no other process can take the
// port while the test runs.
class closed_port {
public:
    closed_port() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback port to hold";
        }
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~closed_port() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    closed_port(closed_port const&) = delete;
    closed_port& operator=(closed_port const&) = delete;

    std::string const& url() const noexcept { return url_; }

private:
    int fd_;
    std::string url_;
};

}  // namespace corvelin::test
