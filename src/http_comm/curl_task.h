#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "http_comm/curl_global_hold.h"
#include "http_comm/http_response.h"

namespace corvelin::http_comm_impl {

class curl_task_pool;

// One libcurl transfer and everything that must outlive it while it runs:
// libcurl reads the body in place and writes the answer into the response
// record, so a task in a multi handle is touched only by libcurl's callbacks.
class curl_task {
public:
    using file_list = std::vector<std::pair<std::string, std::vector<unsigned char>>>;

    curl_task();
    ~curl_task();

    curl_task(curl_task const&) = delete;
    curl_task& operator=(curl_task const&) = delete;

    void free_handles();

    CURL* get_handle() const noexcept { return handle; }
    // The multipart form, made on first use.
    curl_mime* get_mime();

    // Appends "name: value"; false when the header is not in the list. A
    // header whose name or value holds CR, LF or NUL could end the header
    // block or smuggle another header in, so it is refused (and logged
    // without its value, which may be a credential).
    bool append_header(std::string const& name, std::string const& value);
    curl_slist* get_headers_list() const noexcept { return headers_list; }

    std::uint64_t get_task_pool_id() const noexcept { return task_pool_id; }
    void set_task_pool_id(std::uint64_t id) noexcept { task_pool_id = id; }
    // The pool that lent the task, which alone may take it back: after a
    // restart of the back end, a new pool's identifiers name other tasks.
    std::weak_ptr<curl_task_pool> const& get_lender() const noexcept { return lender; }
    void set_lender(std::weak_ptr<curl_task_pool> pool) noexcept { lender = std::move(pool); }
    std::uint64_t get_scheduler_id() const noexcept { return scheduler_id; }
    void set_scheduler_id(std::uint64_t id) noexcept { scheduler_id = id; }

    // How much of the response body the record keeps (everything up to
    // the cap by default); the rest is received and dropped.
    std::size_t kept_body_bytes() const noexcept { return kept_body_limit; }
    void keep_body_bytes(std::size_t limit) noexcept { kept_body_limit = limit; }
    // Counts body bytes as they arrive, kept or not; false once the whole
    // body would exceed max_response_body_bytes, which ends the transfer.
    bool count_received_body_bytes(std::size_t bytes) noexcept;

    http_comm::transport_callback& get_callback() noexcept { return callback; }
    http_comm::http_response<void>& get_response_payload() noexcept { return response_payload; }
    std::vector<unsigned char>& get_body() noexcept { return body; }
    file_list& get_body_file_list() noexcept { return body_file_list; }

    // Makes a used task ready for its next transfer. The easy handle is kept
    // and cleared of every option (but the one that keeps libcurl off the
    // process's signals) rather than remade, which spares an allocation per
    // transfer and keeps the handle's DNS and TLS session caches.
    void reset();

private:
    // First, so it goes last: libcurl outlives the task's handles.
    std::shared_ptr<curl_global_hold> const library = curl_global_hold::current();
    std::uint64_t task_pool_id = 0;
    std::weak_ptr<curl_task_pool> lender;
    std::uint64_t scheduler_id = 0;
    std::size_t kept_body_limit;
    std::size_t received_body_bytes = 0;
    CURL* handle = nullptr;
    curl_mime* mime = nullptr;
    curl_slist* headers_list = nullptr;
    std::vector<unsigned char> body;
    file_list body_file_list;
    http_comm::transport_callback callback;
    http_comm::http_response<void> response_payload;
    std::mutex handle_mutex;
};

}  // namespace corvelin::http_comm_impl
