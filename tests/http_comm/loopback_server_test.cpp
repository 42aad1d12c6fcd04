// The loopback servers are the ground truth of every transport test, so they
// are checked here with a bare libcurl client before anything relies on them.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/loopback_http_server.h"
#include "support/loopback_proxy.h"
#include "support/tls_identity.h"

namespace corvelin::test {
namespace {

// status stays 0 when no response arrives, and body collects whatever the write callback received.
struct fetched {
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string body;
};

// Returning the full byte count tells libcurl every byte was consumed; a smaller value would make
// it abort the transfer with an error.
size_t append_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Uses a fresh easy handle per call and sends two fixed headers of different case on every
// request, so the server test can check their order and case-insensitive lookup. A non-empty body
// makes the request a POST; the CA file and proxy are set only when given.
fetched fetch(std::string const& url, std::string const& post_body = {}, std::string const& ca_file = {},
              std::string const& proxy = {}, long timeout_ms = 5000) {
    fetched outcome;
    CURL* handle = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "X-First: one");
    headers = curl_slist_append(headers, "x-second: two");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &outcome.body);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (!post_body.empty()) {
        // libcurl does not copy CURLOPT_POSTFIELDS, so the data must stay alive through perform;
        // the caller's string does.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post_body.c_str());
    }
    if (!ca_file.empty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    }
    if (!proxy.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    }
    outcome.result = curl_easy_perform(handle);
    // The status is read even after a failed transfer, and libcurl reports 0 when no response
    // arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
    // The header list is freed only after perform, because the handle refers to it until then.
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return outcome;
}

TEST(loopback_server, records_requests_and_answers_from_the_script) {
    loopback_http_server server;
    // The one-off answer serves the first request, and the default serves every later one.
    server.answer_next({201, {{"X-Qv-Traceid", "abc"}}, "first"});
    server.answer_by_default({503, {}, "later"});

    auto const first = fetch(server.base_url() + "/a/b?c=d", "{\"k\":1}");
    auto const second = fetch(server.base_url() + "/again");
    auto const third = fetch(server.base_url() + "/again");

    EXPECT_EQ(first.status, 201);
    EXPECT_EQ(first.body, "first");
    EXPECT_EQ(second.status, 503);
    EXPECT_EQ(third.body, "later");
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/a/b?c=d");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].body, "{\"k\":1}");
    auto const names = requests[0].header_names();
    auto const first_at = std::find(names.begin(), names.end(), "X-First");
    ASSERT_NE(first_at, names.end());
    // x-second must directly follow X-First, which shows the recorder keeps both the order and the
    // original case. Lookup by "X-SECOND" shows that header() ignores case.
    ASSERT_NE(first_at + 1, names.end());
    EXPECT_EQ(*(first_at + 1), "x-second");
    EXPECT_EQ(requests[0].header("X-SECOND"), "two");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_FALSE(requests[1].header("Content-Length").has_value());
}

TEST(loopback_server, fault_modes_end_the_exchange_as_announced) {
    struct fault_case {
        peer_fault fault;
        CURLcode expected;
        long timeout_ms;
    };
    // Each fault is paired with the libcurl result it should cause. never_answer uses a 300 ms
    // timeout to keep the test short, while slow_body and interim_continue must still deliver the
    // full body.
    for (auto const& c : {fault_case{peer_fault::reset_connection, CURLE_RECV_ERROR, 5000},
                          fault_case{peer_fault::never_answer, CURLE_OPERATION_TIMEDOUT, 300},
                          fault_case{peer_fault::huge_content_length, CURLE_PARTIAL_FILE, 5000},
                          fault_case{peer_fault::slow_body, CURLE_OK, 5000},
                          fault_case{peer_fault::interim_continue, CURLE_OK, 5000}}) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        loopback_http_server server;
        scripted_response answer{200, {}, "abcd"};
        answer.fault = c.fault;
        answer.slow_body_interval = std::chrono::milliseconds(20);
        server.answer_next(answer);
        auto const outcome = fetch(server.base_url() + "/", {}, {}, {}, c.timeout_ms);
        EXPECT_EQ(outcome.result, c.expected);
        if (c.expected == CURLE_OK) {
            EXPECT_EQ(outcome.status, 200);
            EXPECT_EQ(outcome.body, "abcd");
        }
    }
}

TEST(loopback_server, tls_variant_is_trusted_only_through_its_own_certificate) {
    tls_identity identity;
    loopback_http_server server(&identity);
    auto const trusted = fetch(server.base_url() + "/secure", {}, identity.certificate_file().string());
    // Without the CA file, verification fails before any request is sent, which is why the server
    // records only one.
    auto const untrusted = fetch(server.base_url() + "/secure");

    EXPECT_EQ(trusted.result, CURLE_OK);
    EXPECT_EQ(trusted.status, 200);
    EXPECT_EQ(untrusted.result, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(loopback_server, proxy_forwards_and_marks_what_it_forwarded) {
    if (!loopback_proxy::available()) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    loopback_http_server server;
    loopback_proxy proxy;
    auto const direct = fetch(server.base_url() + "/direct");
    auto const proxied = fetch(server.base_url() + "/proxied", {}, {}, proxy.address());

    EXPECT_EQ(direct.status, 200);
    EXPECT_EQ(proxied.status, 200);
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Only the proxied request carries a Via header, which the through_proxy fixture relies on to
    // tell the two apart.
    EXPECT_FALSE(requests[0].header("Via").has_value());
    EXPECT_TRUE(requests[1].header("Via").has_value());
    EXPECT_EQ(requests[1].target, "/proxied");
}

}  // namespace
}  // namespace corvelin::test
