#include "http_comm/curl_task.h"

#include "foundation/log.h"
#include "http_comm/curl_transfer_options.h"

namespace corvelin::http_comm_impl {
namespace {

bool holds_line_break_or_nul(std::string const& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Otherwise libcurl swaps the process's SIGPIPE disposition in and out
// around its work, on the game's threads and the driver's at once: the
// game's own handler would be replaced meanwhile, and two threads restoring
// what the other had set could leave it replaced for good. With it, libcurl
// sends with MSG_NOSIGNAL, and its threaded resolver needs no SIGALRM for a
// time-out. libcurl consults it also when the handle is cleaned up, so every
// handle carries it from the start and again after each reset.
CURL* without_signals(CURL* handle) {
    if (handle != nullptr) {
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    }
    return handle;
}

}  // namespace

curl_task::curl_task() : kept_body_limit(max_response_body_bytes), handle(without_signals(curl_easy_init())) {}

curl_task::~curl_task() {
    free_handles();
}

void curl_task::free_handles() {
    std::lock_guard<std::mutex> lock(handle_mutex);
    if (mime != nullptr) {
        curl_mime_free(mime);
        mime = nullptr;
    }
    if (handle != nullptr) {
        curl_easy_cleanup(handle);
        handle = nullptr;
    }
    curl_slist_free_all(headers_list);
    headers_list = nullptr;
}

curl_mime* curl_task::get_mime() {
    if (mime == nullptr) {
        mime = curl_mime_init(handle);
    }
    return mime;
}

bool curl_task::append_header(std::string const& name, std::string const& value) {
    if (holds_line_break_or_nul(name)) {
        log::global_log.log(log::error,
                            "Refusing to send a request with a header whose name holds a line break or NUL");
        return false;
    }
    if (holds_line_break_or_nul(value)) {
        log::global_log.log(log::error, "Refusing to send a request with header {}: its value holds a line break or NUL",
                            name);
        return false;
    }
    std::string const line = name + ": " + value;
    std::lock_guard<std::mutex> lock(handle_mutex);
    // On a failed append libcurl leaves the list as it was.
    curl_slist* const grown = curl_slist_append(headers_list, line.c_str());
    if (grown == nullptr) {
        log::global_log.log(log::error, "Refusing to send a request without its header {}: out of memory", name);
        return false;
    }
    headers_list = grown;
    return true;
}

bool curl_task::count_received_body_bytes(std::size_t bytes) noexcept {
    if (bytes > max_response_body_bytes - received_body_bytes) {
        return false;
    }
    received_body_bytes += bytes;
    return true;
}

void curl_task::reset() {
    {
        std::lock_guard<std::mutex> lock(handle_mutex);
        if (mime != nullptr) {
            curl_mime_free(mime);
            mime = nullptr;
        }
        curl_slist_free_all(headers_list);
        headers_list = nullptr;
        if (handle != nullptr) {
            curl_easy_reset(handle);
            without_signals(handle);
        } else {
            handle = without_signals(curl_easy_init());
        }
    }
    response_payload = http_comm::http_response<void>();
    callback = nullptr;
    task_pool_id = 0;
    lender.reset();
    scheduler_id = 0;
    kept_body_limit = max_response_body_bytes;
    received_body_bytes = 0;
}

}  // namespace corvelin::http_comm_impl
