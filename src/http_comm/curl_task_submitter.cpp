/*
 * Builds libcurl transfers for requests and either hands them to the transfer driver or performs
 * them on the caller's thread. An asynchronous send wraps its configuring in a closure that the
 * driver runs once a connection is free. That closure takes a task from the pool, appends headers,
 * applies settings read under the settings mutex and fills in the payload, then returns the task
 * or reports the request as unsendable. Proxy credentials are published for the crash path when
 * the proxy is set, and masked out of libcurl error text before it is logged. Synchronous requests
 * use a local task, a stack error buffer and the caller's callback.
 */
#include "http_comm/curl_task_submitter.h"

#include <strings.h>

#include <exception>
#include <string_view>
#include <utility>

#include "foundation/crash_secrets.h"
#include "foundation/log.h"
#include "foundation/proxy_credentials.h"
#include "foundation/singleton.h"
#include "http_comm/curl_task_pool.h"
#include "http_comm/curl_task_solver.h"
#include "http_comm/http_retry_scheduler.h"

namespace corvelin::http_comm_impl {
namespace {

// A request that never reached libcurl still gets its one answer, as a
// transfer without a reply, so the pending request does not wait forever.
void report_unsendable(std::uint64_t id, std::string const& url) {
    // Any exception from the scheduler lookup or the notification is logged and swallowed, so a
    // failed report never escapes into the send path that called it.
    try {
        // When the retry scheduler is gone the report is skipped silently; status 0, error 0 and
        // empty headers and body mark the transfer without a reply.
        if (singleton<http_comm::http_retry_scheduler>::get()) {
            http_comm::notify_task_completion(id, 0, 0, url, {}, {});
        }
    } catch (...) {
        log::global_log.log(log::error, "Reporting an unsendable request failed");
    }
}

// False when a header was refused: the request must not go out without it
// (an "Authorization" header lost that way would send it unauthenticated).
bool append_headers(curl_task& task, std::vector<http_comm::http_header> const& headers) {
    // The name check is case-insensitive, so "accept" or "ACCEPT" from the caller also counts and
    // suppresses the empty entry below.
    bool carries_accept = false;
    for (auto const& header : headers) {
        // The first refusal ends the loop: later headers are not appended, and callers do not send
        // the task.
        if (!task.append_header(header.name, header.value)) {
            return false;
        }
        carries_accept = carries_accept || strcasecmp(header.name.c_str(), "Accept") == 0;
    }
    // Without one, libcurl would add "Accept: */*" of its own; an entry with
    // no value makes it send none, so the request goes out as assembled.
    return carries_accept || task.append_header("Accept", "");
}

void mask_all(std::string& text, std::string const& secret) {
    // The search resumes just past the inserted "***", so the replacement is never searched again.
    // For example, text "a:pw@h" with secret "pw" becomes "a:***@h" and the next search starts at
    // offset 5. Callers pass only non-empty secrets.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
}

// The credentials of a proxy address and their password; empty texts where
// there are none.
struct proxy_secrets {
    // The user-info span of the address, user and password with the separator between them,
    // exactly as written there.
    std::string credentials;
    // The part after the user's end, still %-escaped.
    std::string password;
    std::size_t credentials_at = 0;  // in the address
};

proxy_secrets proxy_secrets_of(std::string const& proxy) {
    proxy_credentials::place const place = proxy_credentials::locate(proxy);
    std::string_view const address = proxy;
    return {std::string(address.substr(place.begin, place.end - place.begin)),
            place.has_password() ? std::string(address.substr(place.user_end + 1, place.end - place.user_end - 1))
                                 : std::string(),
            place.begin};
}

// libcurl takes the user and the password of a proxy address with their
// %-escapes decoded, and keeps and sends them so.
std::string percent_decoded(std::string_view text) {
    // Percent-decoding never lengthens text (each %XX becomes one byte), so a buffer of the
    // input's size is enough; it is then cut to the decoded length. For example, "p%40ss" (6
    // bytes) becomes "p@ss" (4).
    std::string decoded(text.size(), '\0');
    decoded.resize(proxy_credentials::percent_decode(text, decoded.data()));
    return decoded;
}

// libcurl quotes a proxy it cannot use in its error text, credentials and
// all; they are masked before the text can reach the log.
std::string without_proxy_credentials(std::string text, std::string const& proxy) {
    // Where the address has no credentials the text is returned unchanged.
    proxy_secrets const secrets = proxy_secrets_of(proxy);
    if (secrets.credentials.empty()) {
        return text;
    }
    // The whole user:password run is masked first; the password is then masked where it appears on
    // its own.
    mask_all(text, secrets.credentials);
    if (!secrets.password.empty()) {
        mask_all(text, secrets.password);
    }
    return text;
}

}  // namespace

// Never freed: a host thread may start the back end while the process exits.
std::vector<std::filesystem::path> const& curl_task_submitter::system_ca_candidates() {
    // The list order is the search order. Allocated and never deleted, so the reference stays
    // valid even during static destruction.
    static auto const* const candidates = new std::vector<std::filesystem::path>{
        "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/ca-bundle.pem"};
    return *candidates;
}

curl_task_submitter::curl_task_submitter() : curl_task_submitter(system_ca_candidates()) {}

// The CA search runs once per submitter; the path is const afterwards and read by every transfer
// through the shared settings.
curl_task_submitter::curl_task_submitter(std::vector<std::filesystem::path> const& ca_candidates)
    : settings_(std::make_shared<shared_settings>(search_for_ca_certificate(ca_candidates))) {}

std::filesystem::path curl_task_submitter::search_for_ca_certificate(
    std::vector<std::filesystem::path> const& candidates) {
    for (auto const& candidate : candidates) {
        std::error_code ignored;
        // The error_code overload keeps a permission or I/O failure from throwing; such a
        // candidate is treated as absent and the search moves on.
        if (std::filesystem::is_regular_file(candidate, ignored)) {
            log::global_log.log(log::verbose, "CA Cert location: {}", candidate.generic_string());
            return candidate;
        }
    }
    log::global_log.log(log::warning,
                        "Unable to find SSL certificate bundle on the system, https calls will verify peers "
                        "against libcurl's built-in certificate store");
    // An empty path stands for "none found".
    return {};
}

void curl_task_submitter::set_proxy_address(std::string const& proxy) {
    // The address is parsed before the lock is taken, so the critical section holds only the
    // publishing and the store.
    proxy_secrets const secrets = proxy_secrets_of(proxy);
    std::string_view const credentials = secrets.credentials;
    // The user is the credentials up to the first colon; without a colon, find gives npos and
    // substr keeps the whole run as the user.
    std::string_view const user = credentials.substr(0, credentials.find(':'));
    std::lock_guard<std::mutex> lock(settings_->mutex);
    // Before any transfer can copy them, and under the lock, so that the
    // ones the crash path blanks out of a dump are the ones in use when two
    // threads set the proxy at once. The address holds a short user or
    // password in a run long enough to be found.
    crash_secrets::publish(crash_secrets::secret::proxy_address, credentials.empty() ? std::string_view() : proxy,
                           secrets.credentials_at, secrets.credentials_at + credentials.size());
    // The decoded forms are published because that is how libcurl keeps them in memory.
    crash_secrets::publish(crash_secrets::secret::proxy_user, percent_decoded(user));
    crash_secrets::publish(crash_secrets::secret::proxy_password, percent_decoded(secrets.password));
    // Stored last, so no transfer can copy an address whose secrets are not yet published.
    settings_->proxy_address = proxy;
}

void curl_task_submitter::set_transfer_limits(transfer_limits const& limits) {
    std::lock_guard<std::mutex> lock(settings_->mutex);
    // The limits are replaced whole; only transfers configured after this point read them.
    settings_->limits = limits;
}

transfer_settings curl_task_submitter::shared_settings::current() const {
    std::lock_guard<std::mutex> lock(mutex);
    // One copy under the lock, so a transfer never mixes the proxy of one call with the limits of
    // another.
    return transfer_settings{ca_certificate_path, proxy_address, limits};
}

error::code curl_task_submitter::submit(std::uint64_t id, std::string method, std::string url,
                                        std::vector<http_comm::http_header> headers, std::vector<unsigned char> body,
                                        std::size_t kept_body_bytes) {
    // With no solver singleton the driver is null and hand_over reports the request as unsendable.
    return submit_to(singleton<curl_task_solver>::get(), id, std::move(method), std::move(url), std::move(headers),
                     std::move(body), kept_body_bytes);
}

error::code curl_task_submitter::submit_to(std::shared_ptr<curl_task_solver> const& driver, std::uint64_t id,
                                           std::string method, std::string url,
                                           std::vector<http_comm::http_header> headers,
                                           std::vector<unsigned char> body, std::size_t kept_body_bytes) {
    // The closure holds the settings by shared pointer and owns the request, so it can run later
    // on the driver's thread after the submitter is released. It is mutable because configuring
    // swaps the body out of it.
    return hand_over(driver, [settings = settings_, id, method = std::move(method), url = std::move(url),
                              headers = std::move(headers), body = std::move(body), kept_body_bytes]() mutable {
        return submit_impl(settings, id, method, url, headers, body, kept_body_bytes);
    });
}

error::code curl_task_submitter::submit_multifile(std::uint64_t id, std::string method, std::string url,
                                                  std::vector<http_comm::http_header> headers, file_list files) {
    // Multipart sends always go to the singleton driver; there is no variant that takes one.
    return hand_over(singleton<curl_task_solver>::get(),
                     [settings = settings_, id, method = std::move(method), url = std::move(url),
                      headers = std::move(headers), files = std::move(files)]() mutable {
                         return submit_impl_multifile(settings, id, method, url, headers, files);
                     });
}

error::code curl_task_submitter::hand_over(std::shared_ptr<curl_task_solver> const& driver,
                                           curl_task_solver::transfer_maker configure) {
    // A refusal means the driver is stopping; the closure is then not run and nothing is reported.
    if (driver) {
        return driver->start_when_a_connection_is_free(std::move(configure)) ? error::success
                                                                             : error::missing_http_worker_thread;
    }
    // With no driver, the transfer is configured on this thread only to be reported. A null task
    // means submit_transfer already reported the request (or had no pool), so it is never reported
    // twice.
    if (auto const task = configure()) {
        std::uint64_t const id = task->get_scheduler_id();
        // The URL is copied out of the payload, where submit_transfer stored it, before the task
        // goes back to the pool and may be reused.
        std::string const url = task->get_response_payload().text;
        // Back in the pool before the report, which may lead to the next send.
        give_back(*task);
        report_unsendable(id, url);
    }
    // Success even without a driver: the request still got its one answer, as a transfer without a
    // reply.
    return error::success;
}

std::shared_ptr<curl_task> curl_task_submitter::submit_impl(settings_ref const& settings, std::uint64_t id,
                                                            std::string const& method, std::string const& url,
                                                            std::vector<http_comm::http_header> const& headers,
                                                            std::vector<unsigned char>& body,
                                                            std::size_t kept_body_bytes) {
    // Settings are read when the transfer is configured, not when it was submitted, so a proxy set
    // while the request waited applies to it.
    return submit_transfer(settings->current(), id, url, headers, kept_body_bytes,
                    [&](curl_task& task) {
                        // Swapping leaves the closure's vector empty, moving the body in without a
                        // copy.
                        task.get_body().swap(body);
                        return set_method_options(task, method);
                    },
                    "curl attempt to send request", "successfully building curl request, submitting to curl_multi");
}

std::shared_ptr<curl_task> curl_task_submitter::submit_impl_multifile(
    settings_ref const& settings, std::uint64_t id, std::string const& method, std::string const& url,
    std::vector<http_comm::http_header> const& headers, file_list& files) {
    // Multipart answers keep up to the default body limit; the caller cannot choose one.
    return submit_transfer(settings->current(), id, url, headers, max_response_body_bytes,
                    [&](curl_task& task) {
                        task.get_body_file_list().swap(files);
                        if (!set_multipart_method_options(task, method)) {
                            log::global_log.log(log::verbose, "multipart request shouldn't be used for {} request",
                                                method);
                            return false;
                        }
                        attach_multipart_files(task);
                        return true;
                    },
                    "curl attempt to send request for multipart",
                    "successfully building curl request, submitting to curl_multi multipart");
}

std::shared_ptr<curl_task> curl_task_submitter::submit_transfer(
    transfer_settings const& settings, std::uint64_t id, std::string const& url,
    std::vector<http_comm::http_header> const& headers, std::size_t kept_body_bytes,
    std::function<bool(curl_task&)> const& fill, char const* attempt_message, char const* submitted_message) {
    // Without the pool the request is dropped and not reported, unlike every other failure here.
    auto const pool = singleton<curl_task_pool>::get();
    if (!pool) {
        return nullptr;
    }
    log::global_log.log(log::verbose, "{}", attempt_message);
    std::shared_ptr<curl_task> task;
    try {
        std::uint64_t pool_id = 0;
        // If request() throws, task stays null and the catch below leads straight to the report.
        std::tie(pool_id, task) = pool->request();
        task->set_task_pool_id(pool_id);
        task->set_lender(pool);
        task->set_scheduler_id(id);
        // The URL is kept in the response text; hand_over and the reports read it back from there.
        task->get_response_payload().text = url;
        task->keep_body_bytes(kept_body_bytes);
        // Header refusal is only noted here; shared options are still set before the outcome
        // decides whether the task is sent.
        bool const sendable = append_headers(*task, headers);
        set_shared_options(*task, url, settings);
        if (!sendable) {
            // Logged by the refusal; reported below as a transfer without an answer.
        } else if (!fill(*task)) {
            log::global_log.log(log::error, "failed to send request, invalid method");
        } else {
            log::global_log.log(log::verbose, "{}", submitted_message);
            return task;
        }
    } catch (std::exception const& e) {
        log::global_log.log(log::error, "Failed to prepare a request for sending: {}", e.what());
    } catch (...) {
        log::global_log.log(log::error, "Failed to prepare a request for sending");
    }
    // Back in the pool before the report, which may lead to the next send.
    if (task) {
        give_back(*task);
    }
    report_unsendable(id, url);
    return nullptr;
}

error::code curl_task_submitter::synchronous_execution_impl(std::string const& method, std::string const& url,
                                                            std::vector<http_comm::http_header> const& headers,
                                                            std::vector<unsigned char> body,
                                                            http_comm::transport_callback callback,
                                                            std::size_t kept_body_bytes,
                                                            http_comm::transfer_deadline const* deadline) {
    log::global_log.log(log::verbose, "curl attempt to send request");
    // A local task, not pooled: it lives only for this call and this thread.
    curl_task task;
    task.get_callback() = std::move(callback);
    task.keep_body_bytes(kept_body_bytes);
    return perform_synchronously(task, url, headers, deadline, [&](curl_task& filled) {
        filled.get_body().swap(body);
        return set_method_options(filled, method);
    });
}

error::code curl_task_submitter::synchronous_execution_multifile_impl(
    std::string const& method, std::string const& url, std::vector<http_comm::http_header> const& headers,
    file_list files, http_comm::transport_callback callback) {
    log::global_log.log(log::verbose, "curl attempt to send upload multifile request (synchronous)");
    curl_task task;
    task.get_callback() = std::move(callback);
    return perform_synchronously(task, url, headers, nullptr, [&](curl_task& filled) {
        filled.get_body_file_list().swap(files);
        if (!set_synchronous_multipart_method_options(filled, method)) {
            return false;
        }
        attach_multipart_files(filled);
        return true;
    });
}

error::code curl_task_submitter::perform_synchronously(curl_task& task, std::string const& url,
                                                       std::vector<http_comm::http_header> const& headers,
                                                       http_comm::transfer_deadline const* deadline,
                                                       std::function<bool(curl_task&)> const& fill) {
    auto& record = task.get_response_payload();
    record.text = url;
    bool const sendable = append_headers(task, headers);
    // Zero-filled with one spare byte, so a buffer libcurl never wrote reads as empty and the text
    // always ends in a terminator.
    char error_buffer[CURL_ERROR_SIZE + 1] = {};
    // The handle points into this stack frame. Both exits below clear the option before returning,
    // so the handle is never left pointing at a dead buffer.
    curl_easy_setopt(task.get_handle(), CURLOPT_ERRORBUFFER, error_buffer);
    transfer_settings const settings = settings_->current();
    set_shared_options(task, url, settings);
    // CURLOPT_TIMEOUT bounds the whole transfer in seconds, so a stalled peer cannot hold the
    // caller's thread past the configured limit.
    curl_easy_setopt(task.get_handle(), CURLOPT_TIMEOUT, settings.limits.synchronous_timeout_s);
    if (deadline != nullptr) {
        // libcurl calls the progress function only with NOPROGRESS off; the deadline reaches it as
        // the userdata pointer.
        curl_easy_setopt(task.get_handle(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(task.get_handle(), CURLOPT_XFERINFOFUNCTION, on_transfer_progress);
        curl_easy_setopt(task.get_handle(), CURLOPT_XFERINFODATA, deadline);
    }
    // An unsendable request still answers the callback once, with status 0, and the call returns
    // success. The invalid-method line is logged only when the headers were accepted, since a
    // refused header was already logged.
    if (!sendable || !fill(task)) {
        if (sendable) {
            log::global_log.log(log::error, "failed to send request, invalid method");
        }
        curl_easy_setopt(task.get_handle(), CURLOPT_ERRORBUFFER, nullptr);
        if (task.get_callback()) {
            task.get_callback()(0, 0, url, {}, {});
        }
        return error::success;
    }
    log::global_log.log(log::verbose, "successfully building curl request, performing http call");
    // Blocks this thread until the transfer ends, fails or times out.
    CURLcode const result = curl_easy_perform(task.get_handle());
    long response_code = 0;
    // The status is set only when the code can be read, combining the HTTP code with libcurl's
    // result through final_status.
    if (curl_easy_getinfo(task.get_handle(), CURLINFO_RESPONSE_CODE, &response_code) == CURLE_OK) {
        record.status = final_status(response_code, result);
    }
    long os_error = 0;
    if (curl_easy_getinfo(task.get_handle(), CURLINFO_OS_ERRNO, &os_error) == CURLE_OK) {
        record.error = static_cast<int>(os_error);
    }
    curl_easy_setopt(task.get_handle(), CURLOPT_ERRORBUFFER, nullptr);
    // libcurl's error text and the detail buffer can quote the proxy address, so the message is
    // masked before it is logged.
    if (result != CURLE_OK) {
        std::string detail = std::string(curl_easy_strerror(result)) + "; Detailed Err: " +
                             (error_buffer[0] != '\0' ? std::string(error_buffer) : std::string("None"));
        log::global_log.log(log::error, "Error: {}",
                            without_proxy_credentials(std::move(detail), settings.proxy_address));
    }
    // The callback runs once, after the handle no longer references the stack buffer.
    if (task.get_callback()) {
        task.get_callback()(record.status, record.error, record.text, record.headers, record.body);
    }
    return error::success;
}

}  // namespace corvelin::http_comm_impl
