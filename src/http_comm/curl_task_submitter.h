#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "http_comm/curl_global_hold.h"
#include "http_comm/curl_task.h"
#include "http_comm/curl_task_solver.h"
#include "http_comm/curl_transfer_options.h"
#include "http_comm/http_records.h"
#include "http_comm/http_response.h"
#include "http_comm/transfer_deadline.h"

namespace corvelin::http_comm_impl {

// Turns requests into configured libcurl transfers and hands them to the
// transfer driver. A request is configured on the sending thread when a
// connection is free for it; otherwise it waits with the driver, as it was
// sent, and is configured on the driver's thread once one is. Setting the
// options costs the sender a few microseconds and no wait: nothing here
// blocks on the network. Also performs synchronous requests on the caller's
// thread. Holds what every transfer shares: the proxy and the CA bundle
// found at start.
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
    std::filesystem::path const& ca_certificate_path() const noexcept { return settings_->ca_certificate_path; }

    // Starts, or queues, one asynchronous attempt of pending request `id`
    // on the transfer driver in place; 0 once handed over, 8 when the driver
    // is stopping (the attempt is then never reported). The answer keeps at
    // most `kept_body_bytes` of its body.
    error::code submit(std::uint64_t id, std::string method, std::string url, std::vector<http_comm::http_header> headers,
                       std::vector<unsigned char> body, std::size_t kept_body_bytes = max_response_body_bytes);
    // The same on `driver`, taken by the caller; without one the attempt is
    // reported as a transfer without an answer.
    error::code submit_to(std::shared_ptr<curl_task_solver> const& driver, std::uint64_t id, std::string method,
                          std::string url, std::vector<http_comm::http_header> headers, std::vector<unsigned char> body,
                          std::size_t kept_body_bytes = max_response_body_bytes);
    error::code submit_multifile(std::uint64_t id, std::string method, std::string url,
                                 std::vector<http_comm::http_header> headers, file_list files);

    template <class F>
    error::code execute_task_synchronously(std::string const& method, std::string const& url,
                                           std::vector<http_comm::http_header> const& headers,
                                           std::vector<unsigned char> body, F const& callback,
                                           http_comm::transfer_deadline const* deadline = nullptr) {
        http_comm::transport_callback transport;
        if (callback) {
            transport = http_comm::construct_response_callback(callback);
        }
        return synchronous_execution_impl(method, url, headers, std::move(body), std::move(transport),
                                          kept_body_bytes_for<F>::value, deadline);
    }

    error::code synchronous_execution_impl(std::string const& method, std::string const& url,
                                           std::vector<http_comm::http_header> const& headers,
                                           std::vector<unsigned char> body, http_comm::transport_callback callback,
                                           std::size_t kept_body_bytes = max_response_body_bytes,
                                           http_comm::transfer_deadline const* deadline = nullptr);
    error::code synchronous_execution_multifile_impl(std::string const& method, std::string const& url,
                                                     std::vector<http_comm::http_header> const& headers,
                                                     file_list files, http_comm::transport_callback callback);

private:
    // What configuring a transfer reads. Every waiting request holds a
    // reference: the submitter may be released before the driver's thread
    // configures it. libcurl stays initialised while any is held.
    struct shared_settings {
        explicit shared_settings(std::filesystem::path ca) : ca_certificate_path(std::move(ca)) {}
        transfer_settings current() const;

        std::shared_ptr<curl_global_hold> const library = curl_global_hold::current();
        std::filesystem::path const ca_certificate_path;
        mutable std::mutex mutex;
        std::string proxy_address;
        transfer_limits limits;
    };
    using settings_ref = std::shared_ptr<shared_settings>;

    // Each gives the configured transfer, or null when there is none to
    // start (the request was reported, or dropped without its task pool).
    static std::shared_ptr<curl_task> submit_impl(settings_ref const& settings, std::uint64_t id,
                                                  std::string const& method, std::string const& url,
                                                  std::vector<http_comm::http_header> const& headers,
                                                  std::vector<unsigned char>& body, std::size_t kept_body_bytes);
    static std::shared_ptr<curl_task> submit_impl_multifile(settings_ref const& settings, std::uint64_t id,
                                                            std::string const& method, std::string const& url,
                                                            std::vector<http_comm::http_header> const& headers,
                                                            file_list& files);
    // Has `configure` run when a connection of `driver` is free for its
    // transfer; without a driver, at once, and the request is reported as
    // unsendable. 8 when the driver refuses it.
    static error::code hand_over(std::shared_ptr<curl_task_solver> const& driver,
                                 curl_task_solver::transfer_maker configure);
    // Builds one transfer; `fill` puts the payload in and answers false for
    // a method the path cannot send. Without the task pool the request is
    // dropped unannounced.
    static std::shared_ptr<curl_task> submit_transfer(transfer_settings const& settings, std::uint64_t id,
                                                      std::string const& url,
                                                      std::vector<http_comm::http_header> const& headers,
                                                      std::size_t kept_body_bytes,
                                                      std::function<bool(curl_task&)> const& fill,
                                                      char const* attempt_message, char const* submitted_message);
    error::code perform_synchronously(curl_task& task, std::string const& url,
                                      std::vector<http_comm::http_header> const& headers,
                                      http_comm::transfer_deadline const* deadline,
                                      std::function<bool(curl_task&)> const& fill);

    settings_ref const settings_;
};

}  // namespace corvelin::http_comm_impl
