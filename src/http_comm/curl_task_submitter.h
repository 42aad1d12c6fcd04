#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/thread_pool.h"
#include "http_comm/curl_task.h"
#include "http_comm/curl_transfer_options.h"
#include "http_comm/http_records.h"
#include "http_comm/http_response.h"

namespace corvelin::http_comm_impl {

// Turns requests into configured libcurl transfers on three workers of its
// own, so a sending thread only queues, and hands them to the transfer
// driver. Also performs synchronous requests on the caller's thread. Holds
// what every transfer shares: the proxy and the CA bundle found at start.
class curl_task_submitter {
public:
    using file_list = curl_task::file_list;

    curl_task_submitter();
    // Looks for the CA bundle among these files instead of the system's.
    explicit curl_task_submitter(std::vector<std::filesystem::path> const& ca_candidates);

    curl_task_submitter(curl_task_submitter const&) = delete;
    curl_task_submitter& operator=(curl_task_submitter const&) = delete;

    // The first of the candidates that exists; empty when none does.
    static std::filesystem::path search_for_ca_certificate(std::vector<std::filesystem::path> const& candidates);
    static std::vector<std::filesystem::path> const& system_ca_candidates();

    void set_proxy_address(std::string const& proxy);
    // Tighter bounds let tests reach a stalled peer's time-out quickly.
    void set_transfer_limits(transfer_limits const& limits);
    std::filesystem::path const& ca_certificate_path() const noexcept { return ca_certificate_path_; }

    // Queues one asynchronous attempt of pending request `id`; 0 once queued.
    error::code submit(std::uint64_t id, std::string method, std::string url, std::vector<http_comm::http_header> headers,
                       std::vector<unsigned char> body);
    error::code submit_multifile(std::uint64_t id, std::string method, std::string url,
                                 std::vector<http_comm::http_header> headers, file_list files);

    template <class F>
    error::code execute_task_synchronously(std::string const& method, std::string const& url,
                                           std::vector<http_comm::http_header> const& headers,
                                           std::vector<unsigned char> body, F const& callback) {
        http_comm::transport_callback transport;
        if (callback) {
            transport = http_comm::construct_response_callback(callback);
        }
        return synchronous_execution_impl(method, url, headers, std::move(body), std::move(transport));
    }

    error::code synchronous_execution_impl(std::string const& method, std::string const& url,
                                           std::vector<http_comm::http_header> const& headers,
                                           std::vector<unsigned char> body, http_comm::transport_callback callback);
    error::code synchronous_execution_multifile_impl(std::string const& method, std::string const& url,
                                                     std::vector<http_comm::http_header> const& headers,
                                                     file_list files, http_comm::transport_callback callback);

private:
    void submit_impl(std::uint64_t id, std::string const& method, std::string const& url,
                     std::vector<http_comm::http_header> const& headers, std::vector<unsigned char>& body);
    void submit_impl_multifile(std::uint64_t id, std::string const& method, std::string const& url,
                               std::vector<http_comm::http_header> const& headers, file_list& files);
    // Builds and hands over one transfer; `fill` puts the payload in and
    // answers false for a method the path cannot send. Without the task pool
    // the request is dropped unannounced.
    void submit_transfer(std::uint64_t id, std::string const& url,
                         std::vector<http_comm::http_header> const& headers,
                         std::function<bool(curl_task&)> const& fill, char const* attempt_message,
                         char const* submitted_message);
    error::code perform_synchronously(curl_task& task, std::string const& url,
                                      std::vector<http_comm::http_header> const& headers,
                                      std::function<bool(curl_task&)> const& fill);
    transfer_settings current_settings() const;

    std::filesystem::path const ca_certificate_path_;
    mutable std::mutex settings_mutex_;
    std::string proxy_address_;
    transfer_limits limits_;
    // Declared last so that it is destroyed first: its workers are stopped
    // and joined while everything they read is still alive.
    thread_pool workers_;
};

}  // namespace corvelin::http_comm_impl
