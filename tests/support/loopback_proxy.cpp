/*
 * Runs a tinyproxy process on a loopback port for the object's lifetime and stops it in the
 * destructor. The constructor picks a free port, writes a config file into the scratch folder and
 * spawns the binary. It then polls the port until it accepts connections while the process is
 * still alive. If the process exits or 10 s pass, it tries a new port, three times in all, before
 * throwing.
 */
#include "support/loopback_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

// The child gets this process's environment unchanged.
extern char** environ;

namespace corvelin::test {
namespace {

constexpr char const* tinyproxy_binary = "/usr/bin/tinyproxy";

// Binds port 0 to learn a free port from the kernel, then closes the socket; the port is free only
// at that moment.
std::uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("loopback_proxy: no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// A refused or failed connect answers false; start_on checks again every 20 ms.
bool accepts_connections(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool const connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

bool loopback_proxy::available() {
    return ::access(tinyproxy_binary, X_OK) == 0;
}

loopback_proxy::loopback_proxy() {
    // The port is free when it is picked, but another process may take it
    // before tinyproxy binds it; tinyproxy then exits and a new port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start_on(free_loopback_port())) {
            return;
        }
    }
    throw std::runtime_error("loopback_proxy: tinyproxy did not start listening");
}

// The config file is rewritten on each attempt, because it names the port.
bool loopback_proxy::start_on(std::uint16_t port) {
    port_ = port;
    auto const config = folder_.path() / "tinyproxy.conf";
    {
        std::ofstream out(config);
        out << "Port " << port_ << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "MaxClients 64\n"
            << "Allow 127.0.0.1\n"
            << "LogLevel Info\n"
            << "LogFile \"" << (folder_.path() / "tinyproxy.log").string() << "\"\n";
    }
    std::string const config_text = config.string();
    char* const arguments[] = {const_cast<char*>("tinyproxy"), const_cast<char*>("-d"), const_cast<char*>("-c"),
                               const_cast<char*>(config_text.c_str()), nullptr};
    // A failed spawn throws at once instead of trying another port.
    if (::posix_spawn(&pid_, tinyproxy_binary, nullptr, nullptr, arguments, environ) != 0) {
        pid_ = -1;
        throw std::runtime_error("loopback_proxy: cannot start tinyproxy");
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        bool const listening = accepts_connections(port_);
        // Whoever answered, tinyproxy must still be running for it to be tinyproxy.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (listening) {
            return true;
        }
        // After 10 s without a listener the child is stopped and reaped, so the next attempt
        // starts clean.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

loopback_proxy::~loopback_proxy() {
    // pid_ is -1 after a failed start, so only a running proxy gets SIGTERM, and the wait reaps
    // it.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string loopback_proxy::address() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace corvelin::test
