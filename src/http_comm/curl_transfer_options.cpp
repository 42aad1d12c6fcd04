/*
 * Configures libcurl easy handles for the back end's transfers and supplies the callbacks that
 * record what comes back. set_shared_options sets what every request shares: the body callback
 * gets the task and the header callback gets only the task's response record. One of the method
 * setters then picks the method and how the body goes out, and attach_multipart_files posts a form
 * for multipart requests. The callbacks bound what a peer can make the process store. final_status
 * turns a finished synchronous transfer into the status it reports.
 */
#include "http_comm/curl_transfer_options.h"

#include <algorithm>
#include <string_view>

#include "http_comm/transfer_deadline.h"

namespace corvelin::http_comm_impl {
namespace {

// Answers beyond these are a peer trying to exhaust memory, not a backend.
constexpr std::size_t max_response_headers = 1000;
constexpr std::size_t max_response_header_bytes = std::size_t{1} << 20;

// An empty body still gets a data pointer, so libcurl never falls back on
// reading the upload from the process's standard input.
char const empty_body[] = "";

// Reads the leading decimal digits of a Content-Length value and stops at the first non-digit, so
// "123\r" gives 123 and an empty value gives 0; it saturates at max_reserved_body_bytes instead of
// overflowing.
std::size_t announced_length(std::string_view digits) {
    std::size_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            break;
        }
        std::size_t const digit = static_cast<std::size_t>(c - '0');
        // Checked before multiplying: with the cap at 1048576, a value of 200000 followed by a 0
        // exceeds 1048576 / 10 = 104857, so "2000000" returns the cap.
        if (value > (max_reserved_body_bytes - digit) / 10) {
            return max_reserved_body_bytes;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Counts only name and value bytes, not the ": " separator or the line ending, and is recounted in
// full for each new line.
std::size_t recorded_header_bytes(std::vector<http_comm::http_header> const& headers) {
    std::size_t total = 0;
    for (auto const& header : headers) {
        total += header.name.size() + header.value.size();
    }
    return total;
}

void set_body(CURL* handle, std::vector<unsigned char> const& body) {
    // The size is given explicitly so that libcurl does not measure the body as a C string, which
    // would stop at a zero byte. libcurl keeps this pointer, not a copy, so the body must outlive
    // the transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.empty() ? empty_body : reinterpret_cast<char const*>(body.data()));
}

// GET, HEAD and DELETE carry no request body of their own.
bool set_bodiless_method_options(CURL* handle, std::string const& method) {
    if (method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method == "DELETE") {
        // DELETE goes out as a POST renamed by CURLOPT_CUSTOMREQUEST; set_method_options then
        // gives it an empty body.
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Returning fewer bytes than offered makes libcurl abort the transfer, and that happens only when
// the task refuses the count. Bytes past the kept limit are accepted and dropped: with 4096 kept,
// 4000 stored and a 500-byte chunk, 96 bytes are appended and 500 returned.
std::size_t on_receiving_response_body(char* data, std::size_t size, std::size_t count, void* task) {
    std::size_t const bytes = size * count;
    try {
        auto& transfer = *static_cast<curl_task*>(task);
        if (!transfer.count_received_body_bytes(bytes)) {
            return 0;
        }
        auto& body = transfer.get_response_payload().body;
        std::size_t const kept = transfer.kept_body_bytes();
        if (body.size() < kept) {
            body.append(data, std::min(bytes, kept - body.size()));
        }
        return bytes;
    } catch (...) {
        // Refusing the data ends the transfer; nothing may unwind into libcurl.
        return 0;
    }
}

// Called once per header line; lines without ": ", such as "HTTP/1.1 200 OK\r\n", are accepted but
// not recorded.
std::size_t on_receiving_response_headers(char* data, std::size_t size, std::size_t count, void* record) {
    std::size_t const bytes = size * count;
    try {
        auto& response = *static_cast<http_comm::http_response<void>*>(record);
        std::string_view const line(data, bytes);
        auto const separator = line.find(": ");
        if (separator == std::string_view::npos) {
            return bytes;
        }
        std::string_view const name = line.substr(0, separator);
        std::string_view value = line.substr(separator + 2);
        value = value.substr(0, value.find("\r\n"));
        // A line that would be the 1001st header, or that would push the stored name and value
        // bytes past 1 MiB, aborts the transfer by returning 0.
        if (response.headers.size() >= max_response_headers ||
            recorded_header_bytes(response.headers) + name.size() + value.size() > max_response_header_bytes) {
            return 0;
        }
        // Matches only this exact spelling and case. Because announced_length saturates, an
        // announcement of several gigabytes reserves only 1 MiB.
        if (line.substr(0, 16) == "Content-Length: ") {
            response.body.reserve(std::min(announced_length(value), max_reserved_body_bytes));
        }
        response.headers.emplace_back(std::string(name), std::string(value));
        return bytes;
    } catch (...) {
        return 0;
    }
}

// A non-zero return makes libcurl abort the transfer; the user pointer must be a live
// transfer_deadline.
int on_transfer_progress(void* deadline, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<http_comm::transfer_deadline const*>(deadline)->has_passed() ? 1 : 0;
}

void set_shared_options(curl_task& task, std::string const& url, transfer_settings const& settings) {
    CURL* const handle = task.get_handle();
    auto* const record = &task.get_response_payload();
    // libcurl keeps the header list's pointer, so the task's list must outlive the transfer.
    // String options are copied, which is why a temporary from generic_string() suffices for the
    // CA path.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, task.get_headers_list());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &task);
    // Peer verification stays on even without a bundle file: libcurl then
    // uses its built-in store.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    if (!settings.ca_certificate_path.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_certificate_path.generic_string().c_str());
    }
    if (!settings.proxy_address.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXY, settings.proxy_address.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_receiving_response_body);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, record);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_receiving_response_headers);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, settings.limits.connect_timeout_s);
    // With the default limits, a transfer averaging under 1 byte per second for 30 seconds is
    // aborted.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, settings.limits.low_speed_limit_bytes_per_s);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.limits.low_speed_time_s);
}

// Returns false, with no method option set, for any name other than POST, PUT, PATCH, GET, HEAD
// and DELETE, such as "OPTIONS".
bool set_method_options(curl_task& task, std::string const& method) {
    CURL* const handle = task.get_handle();
    auto const& body = task.get_body();
    if (method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        set_body(handle, body);
    } else if (method == "PUT") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        if (!body.empty()) {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, reinterpret_cast<char const*>(body.data()));
        }
    } else if (method == "PATCH") {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH");
        curl_easy_setopt(handle, CURLOPT_INFILESIZE, static_cast<long>(body.size()));
        if (!body.empty()) {
            set_body(handle, body);
        }
    } else if (!set_bodiless_method_options(handle, method)) {
        return false;
    } else if (method == "DELETE") {
        // The temporary empty vector is enough here because set_body then points libcurl at the
        // static empty_body, never at the vector's data.
        set_body(handle, {});
    }
    return true;
}

bool set_multipart_method_options(curl_task& task, std::string const& method) {
    CURL* const handle = task.get_handle();
    if (method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
    } else if (method == "PUT") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
    } else if (method == "PATCH") {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH");
    } else {
        return false;
    }
    return true;
}

bool set_synchronous_multipart_method_options(curl_task& task, std::string const& method) {
    if (set_multipart_method_options(task, method)) {
        return true;
    }
    // GET, HEAD and DELETE fall through to the bodiless options; any other name still returns
    // false.
    return set_bodiless_method_options(task.get_handle(), method);
}

void attach_multipart_files(curl_task& task) {
    curl_mime* const form = task.get_mime();
    // Each file becomes a part named "file", with its file name as the filename. Passing the size
    // keeps binary content with zero bytes whole, and curl_mime_data copies it. An empty list
    // posts a form without parts.
    for (auto const& [file_name, content] : task.get_body_file_list()) {
        curl_mimepart* const part = curl_mime_addpart(form);
        curl_mime_name(part, "file");
        curl_mime_filename(part, file_name.c_str());
        curl_mime_type(part, "application/octet-stream");
        curl_mime_data(part, reinterpret_cast<char const*>(content.data()), content.size());
    }
    curl_easy_setopt(task.get_handle(), CURLOPT_MIMEPOST, form);
}

unsigned int final_status(long response_code, CURLcode result) {
    // Any CURLcode other than CURLE_OK gives 0 even when a status line arrived: a 200 that ended
    // in CURLE_OPERATION_TIMEDOUT reports 0.
    return result == CURLE_OK ? static_cast<unsigned int>(response_code) : 0U;
}

}  // namespace corvelin::http_comm_impl
