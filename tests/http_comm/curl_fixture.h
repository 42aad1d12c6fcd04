#pragma once

// The whole pipeline over the real libcurl back end against loopback servers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvelin/cvl_http.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/http_worker.h"
#include "http_comm/request_sender.h"
#include "support/closed_port.h"
#include "support/loopback_http_server.h"
#include "test_endpoints.h"

namespace curl_test {

using namespace corvelin;
using namespace corvelin::http_comm;
using namespace std::chrono_literals;

struct listing {
    std::vector<std::string> names;
};

}  // namespace curl_test

BOOST_HANA_ADAPT_STRUCT(curl_test::listing, names);

namespace curl_test {

// PATCH without a decoded answer; success 204.
struct patch_item : topic<http_request<endpoint_test::item_payload, std::string>, http_response<void>> {
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "patch item";

    void assemble(std::string const& base_url, std::string const& token, endpoint_test::item_payload const& payload,
                  std::function<void(http_response<void> const&)> done) {
        request.assemble_req(http_method{"PATCH"}, base_url + "/items/7", endpoint_test::json_headers(token), {}, {},
                             payload);
        callback = std::move(done);
    }
};

// GET with a decoded answer and no body, so no "Content-Type"; success 200.
struct list_items : topic<http_request<void, std::string>, http_response<listing>> {
    static constexpr unsigned int success_status = 200;
    static constexpr char const* topic_name = "list items";

    void assemble(std::string const& base_url, std::string const& token,
                  std::function<void(http_response<listing> const&)> done) {
        request.method = http_method{"GET"};
        request.url = base_url + "/items?page=2";
        request.headers = {{"Authorization", "Bearer " + token},
                           {"Accept", "application/json"},
                           {"X-Qv-Traceid", generate_trace_id()}};
        callback = std::move(done);
    }
};

// Any method word, for the methods the back end does not know.
struct raw_call : topic<http_request<void, std::string>, http_response<void>> {
    static constexpr unsigned int success_status = 200;
    static constexpr char const* topic_name = "raw call";

    void assemble(char const* method, std::string const& url, std::function<void(http_response<void> const&)> done) {
        request.method = http_method{method};
        request.url = url;
        callback = std::move(done);
    }
};

using curl_backend = http_comm_impl::curl;
using create_sender = request_sender<curl_backend, decltype(&endpoint_test::create_item::assemble)>;
using update_sender = request_sender<curl_backend, decltype(&endpoint_test::update_item::assemble)>;
using patch_sender = request_sender<curl_backend, decltype(&patch_item::assemble)>;
using list_sender = request_sender<curl_backend, decltype(&list_items::assemble)>;
using raw_sender = request_sender<curl_backend, decltype(&raw_call::assemble)>;

// Runs cvl_tick until `done` holds or the time is up.
inline bool tick_until(std::function<bool()> const& done, std::chrono::milliseconds limit = 15s) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (cvl_tick() != 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
    return true;
}

// Keeps the last response a callback received.
template <class R>
struct captured {
    std::optional<http_response<R>> response;
    int calls = 0;

    std::function<void(http_response<R> const&)> callback() {
        return [this](http_response<R> const& r) {
            response = r;
            ++calls;
        };
    }
    bool arrived() const { return calls > 0; }
};

// A started pipeline and a loopback server, both gone after the test.
class curl_pipeline : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(startup_worker(), 0); }
    void TearDown() override { shutdown_worker(); }

    // Tighter stall bounds, so a silent peer is given up within a second.
    static void use_short_stall_limits() {
        http_comm_impl::transfer_limits limits;
        limits.low_speed_time_s = 1;
        singleton<http_comm_impl::curl_task_submitter>::get()->set_transfer_limits(limits);
    }

    corvelin::test::loopback_http_server server;
};

using corvelin::test::closed_port;

}  // namespace curl_test
