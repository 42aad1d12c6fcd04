#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "curl_fixture.h"
#include "http_comm/curl_task_pool.h"
#include "support/log_capture.h"
#include "support/tls_identity.h"

namespace curl_test {
namespace {

using corvelin::test::peer_fault;
using corvelin::test::recorded_request;
using corvelin::test::scripted_response;
using endpoint_test::item_created;
using endpoint_test::item_payload;

std::vector<std::string> names_of(recorded_request const& request) {
    return request.header_names();
}

// One server per case, each scripted by `script`, all requests in flight at
// once: libcurl's own retry of a request whose reused connection died must
// not shift another case's script, and stalled cases wait out their bounds
// side by side. Answers once every request has finished.
template <typename Script>
void send_one_per_server(std::size_t count, Script script,
                         std::vector<std::unique_ptr<corvelin::test::loopback_http_server>>& servers,
                         std::vector<captured<item_created>>& outcomes) {
    outcomes = std::vector<captured<item_created>>(count);
    for (std::size_t i = 0; i < count; ++i) {
        servers.push_back(std::make_unique<corvelin::test::loopback_http_server>());
        script(i, *servers.back());
        ASSERT_EQ(create_sender::send(servers.back()->base_url(), "ns", "key", item_payload{}, outcomes[i].callback()),
                  0);
    }
    ASSERT_TRUE(tick_until([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](auto const& outcome) { return outcome.arrived(); });
    }, 30s));
}

TEST_F(curl_pipeline, each_method_goes_out_with_its_request_line_headers_in_order_and_body) {
    server.answer_with([](recorded_request const& request) {
        int const status = request.method == "POST" ? 201 : request.method == "GET" ? 200 : 204;
        return scripted_response{status, {}, ""};
    });
    captured<item_created> created;
    captured<void> updated;
    captured<void> patched;
    captured<listing> listed;
    std::string const json = R"({"name":"a","number":1})";

    ASSERT_EQ(create_sender::send(server.base_url(), "ns", "key", item_payload{"a", 1}, created.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return created.arrived(); }));
    ASSERT_EQ(update_sender::send(server.base_url(), "id-9", item_payload{"a", 1}, updated.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return updated.arrived(); }));
    ASSERT_EQ(patch_sender::send(server.base_url(), "key", item_payload{"a", 1}, patched.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return patched.arrived(); }));
    ASSERT_EQ(list_sender::send(server.base_url(), "key", listed.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return listed.arrived(); }));

    struct expected_line {
        char const* method;
        char const* target;
        std::vector<std::string> headers;
        std::string body;
    };
    std::vector<std::string> const with_body{"Host",         "Content-Type", "Authorization",
                                             "Accept",       "X-Qv-Traceid", "Content-Length"};
    std::vector<expected_line> const expected{
        {"POST", "/items/namespaces/ns/items", with_body, json},
        {"PUT", "/items/id-9", with_body, json},
        {"PATCH", "/items/7", with_body, json},
        {"GET", "/items?page=2", {"Host", "Authorization", "Accept", "X-Qv-Traceid"}, ""},
    };
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].method);
        EXPECT_EQ(requests[i].method, expected[i].method);
        EXPECT_EQ(requests[i].target, expected[i].target);
        EXPECT_EQ(requests[i].version, "HTTP/1.1");
        EXPECT_EQ(names_of(requests[i]), expected[i].headers);
        EXPECT_EQ(requests[i].body, expected[i].body);
    }
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer key");
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(json.size()));
    EXPECT_EQ(created.response->status, 201u);
    EXPECT_EQ(created.response->text, server.base_url() + "/items/namespaces/ns/items");
}

TEST_F(curl_pipeline, retries_until_a_finishing_status_with_the_same_request_every_time) {
    server.answer_next({503, {}, "busy"});
    server.answer_next({500, {}, "oops"});
    server.answer_next({201, {{"X-Qv-Traceid", "t-3"}}, R"({"session_id":"s-1","accepted":true})"});
    captured<item_created> created;

    ASSERT_EQ(create_sender::send(server.base_url(), "ns", "key", item_payload{"b", 2}, created.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return created.arrived(); }, 20s));

    EXPECT_EQ(created.calls, 1);
    EXPECT_EQ(created.response->status, 201u);
    EXPECT_EQ(created.response->data.session_id, "s-1");
    EXPECT_TRUE(created.response->data.accepted);
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (auto const& request : requests) {
        EXPECT_EQ(request.body, requests[0].body);
        EXPECT_EQ(request.header("X-Qv-Traceid"), requests[0].header("X-Qv-Traceid"));
    }
    EXPECT_EQ(cvl_tick(), 13);
}

TEST_F(curl_pipeline, client_errors_and_unanswered_transfers_finish_after_one_attempt) {
    struct finishing_case {
        char const* name;
        std::string base_url;
        int answer;
        unsigned int status;
        int transport_error;
    };
    closed_port const nobody_listens;
    for (auto const& c : {finishing_case{"not found", server.base_url(), 404, 404u, CURLE_OK},
                          finishing_case{"closed port", nobody_listens.url(), 0, 0u, CURLE_COULDNT_CONNECT}}) {
        SCOPED_TRACE(c.name);
        std::size_t const before = server.request_count();
        server.answer_next({c.answer, {}, R"({"session_id":"err"})"});
        captured<item_created> created;
        ASSERT_EQ(create_sender::send(c.base_url, "ns", "key", item_payload{}, created.callback()), 0);
        ASSERT_TRUE(tick_until([&] { return created.arrived(); }));
        EXPECT_EQ(created.response->status, c.status);
        EXPECT_EQ(created.response->error, c.transport_error);
        // Give a wrongly scheduled retry (1 s back-off) time to show up.
        std::this_thread::sleep_for(1300ms);
        EXPECT_EQ(cvl_tick(), 13);
        EXPECT_LE(server.request_count(), before + 1);
    }
}

TEST_F(curl_pipeline, answer_headers_arrive_in_order_and_the_trace_identifier_is_found_in_any_case) {
    server.answer_next({201, {{"x-qv-traceid", "t-lower"}, {"X-Other", "two words"}}, "{}"});
    captured<item_created> created;

    ASSERT_EQ(create_sender::send(server.base_url(), "ns", "key", item_payload{}, created.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return created.arrived(); }));

    auto const& headers = created.response->headers;
    ASSERT_GE(headers.size(), 3u);
    EXPECT_EQ(headers[0].name, "x-qv-traceid");
    EXPECT_EQ(headers[0].value, "t-lower");
    EXPECT_EQ(headers[1].name, "X-Other");
    EXPECT_EQ(headers[1].value, "two words");
    EXPECT_EQ(get_header_value("X-Qv-Traceid", headers), "t-lower");
}

TEST_F(curl_pipeline, a_method_the_back_end_does_not_know_completes_with_status_0_and_sends_nothing) {
    captured<void> done;
    ASSERT_EQ(raw_sender::send("get", server.base_url() + "/x", done.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return done.arrived(); }));
    EXPECT_EQ(done.response->status, 0u);
    EXPECT_EQ(done.response->text, server.base_url() + "/x");
    EXPECT_EQ(server.request_count(), 0u);

    // The transport task of the refused request went back to the pool.
    server.answer_by_default({201, {}, "{}"});
    captured<item_created> created;
    ASSERT_EQ(create_sender::send(server.base_url(), "ns", "key", item_payload{}, created.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return created.arrived(); }));
    EXPECT_EQ(created.response->status, 201u);
    EXPECT_EQ(singleton<http_comm_impl::curl_task_pool>::get()->get_all_object_idx_list().size(), 1u);
}

// A request whose "Authorization" header is refused must not go out
// unauthenticated: it ends as a transfer without an answer on both paths.
TEST_F(curl_pipeline, a_request_with_a_refused_header_is_not_sent_and_the_log_names_only_the_header) {
    corvelin::test::log_capture logs(CVL_LOG_VERBOSE);
    server.answer_by_default({201, {}, "{}"});
    captured<item_created> created;
    ASSERT_EQ(create_sender::send(server.base_url(), "ns", "secret-key\r\nX-Injected: 1", item_payload{},
                                  created.callback()),
              0);
    ASSERT_TRUE(tick_until([&] { return created.arrived(); }));
    EXPECT_EQ(created.response->status, 0u);
    EXPECT_EQ(created.calls, 1);

    captured<item_created> synchronous;
    ASSERT_EQ(create_sender::synchronous_send(server.base_url(), "ns", "secret-key\nX-Injected: 1", item_payload{},
                                              synchronous.callback()),
              0);
    ASSERT_TRUE(synchronous.arrived());
    EXPECT_EQ(synchronous.response->status, 0u);

    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(logs.contains("Refusing to send a request with header Authorization"));
    for (auto const& line : logs.messages()) {
        EXPECT_EQ(line.find("secret-key"), std::string::npos) << line;
    }
}

TEST_F(curl_pipeline, credentials_never_reach_the_log) {
    corvelin::test::log_capture logs(CVL_LOG_VERBOSE);
    ASSERT_EQ(cvl_set_http_proxy("http://proxy-user:proxy-secret@127.0.0.1:1"), 0);
    captured<item_created> through_bad_proxy;
    ASSERT_EQ(create_sender::send(server.base_url(), "ns", "api-secret", item_payload{},
                                  through_bad_proxy.callback()),
              0);
    ASSERT_TRUE(tick_until([&] { return through_bad_proxy.arrived(); }));
    std::string const url = server.base_url();
    captured<void> synchronous;
    ASSERT_EQ(update_sender::synchronous_send(url, "id", item_payload{}, synchronous.callback()), 0);
    // libcurl quotes a proxy it cannot use in its error text.
    for (char const* unusable : {"bogus://proxy-user:proxy-secret@127.0.0.1:1", "http://proxy-user:proxy-secret@[::1",
                                 "proxy-user:proxy-secret@ftp://x"}) {
        SCOPED_TRACE(unusable);
        ASSERT_EQ(cvl_set_http_proxy(unusable), 0);
        captured<void> refused;
        ASSERT_EQ(update_sender::synchronous_send(url, "id", item_payload{}, refused.callback()), 0);
        EXPECT_EQ(refused.response->status, 0u);
    }

    EXPECT_EQ(through_bad_proxy.response->status, 0u);
    EXPECT_TRUE(logs.contains("Error: "));
    for (auto const& line : logs.messages()) {
        EXPECT_EQ(line.find("api-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("proxy-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
    }
}

TEST_F(curl_pipeline, peer_faults_end_each_request_cleanly) {
    use_short_stall_limits();
    struct fault_case {
        char const* name;
        scripted_response answer;
        unsigned int status;
        int transport_error;
    };
    auto faulty = [](peer_fault fault, int status = 201, std::string body = "{}") {
        scripted_response answer{status, {}, std::move(body)};
        answer.fault = fault;
        answer.slow_body_interval = 30ms;
        return answer;
    };
    scripted_response stalled_body = faulty(peer_fault::slow_body, 201, "{}");
    stalled_body.slow_body_interval = 20s;
    std::vector<fault_case> const cases{
        {"reset", faulty(peer_fault::reset_connection), 0u, CURLE_RECV_ERROR},
        {"silent peer", faulty(peer_fault::never_answer), 0u, CURLE_OPERATION_TIMEDOUT},
        {"slow but steady body", faulty(peer_fault::slow_body, 201, R"({"session_id":"slow"})"), 201u, CURLE_OK},
        {"stalled body", stalled_body, 0u, CURLE_OPERATION_TIMEDOUT},
        {"huge content length", faulty(peer_fault::huge_content_length), 0u, CURLE_PARTIAL_FILE},
        {"interim 100 continue", faulty(peer_fault::interim_continue, 201, R"({"session_id":"c"})"), 201u, CURLE_OK},
        {"deeply nested body", faulty(peer_fault::none, 201, corvelin::test::deeply_nested_json(200000)), 201u,
         CURLE_OK},
        {"endless body", faulty(peer_fault::none, 201, std::string((16 << 20) + 1, 'x')), 0u, CURLE_WRITE_ERROR},
    };
    std::vector<std::unique_ptr<corvelin::test::loopback_http_server>> servers;
    std::vector<captured<item_created>> outcomes;
    send_one_per_server(
        cases.size(), [&](std::size_t i, auto& server) { server.answer_by_default(cases[i].answer); }, servers,
        outcomes);
    if (HasFatalFailure()) {
        return;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(outcomes[i].calls, 1);
        EXPECT_EQ(outcomes[i].response->status, cases[i].status);
        EXPECT_EQ(outcomes[i].response->error, cases[i].transport_error);
        EXPECT_EQ(servers[i]->request_count(), 1u);
    }
}

TEST_F(curl_pipeline, an_answer_cut_short_after_its_status_line_is_never_a_success_and_keeps_any_other_status) {
    use_short_stall_limits();
    auto cut_short = [](int status) {
        scripted_response answer{status, {}, R"({"session_id":"cut","accepted":true})"};
        answer.fault = peer_fault::huge_content_length;
        return answer;
    };
    auto stalled_after_status_line = [](int status) {
        scripted_response answer{status, {}, R"({"session_id":"stalled","accepted":true})"};
        answer.fault = peer_fault::slow_body;
        answer.slow_body_interval = 20s;
        return answer;
    };
    struct cut_case {
        char const* name;
        scripted_response first_answer;
        unsigned int status;
        int transport_error;
        std::size_t sends;
    };
    std::vector<cut_case> const cases{
        {"cut-short 503 is sent again like a 503", cut_short(503), 201u, CURLE_OK, 2},
        {"cut-short 404 ends as a 404", cut_short(404), 404u, CURLE_PARTIAL_FILE, 1},
        {"cut-short 201 is no success", cut_short(201), 0u, CURLE_PARTIAL_FILE, 1},
        {"201 timed out after its status line is no success", stalled_after_status_line(201), 0u,
         CURLE_OPERATION_TIMEDOUT, 1},
        {"503 timed out after its status line is sent again", stalled_after_status_line(503), 201u, CURLE_OK, 2},
    };
    std::vector<std::unique_ptr<corvelin::test::loopback_http_server>> servers;
    std::vector<captured<item_created>> outcomes;
    send_one_per_server(
        cases.size(),
        [&](std::size_t i, auto& server) {
            server.answer_next(cases[i].first_answer);
            server.answer_by_default({201, {}, R"({"session_id":"whole","accepted":true})"});
        },
        servers, outcomes);
    if (HasFatalFailure()) {
        return;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(outcomes[i].calls, 1);
        EXPECT_EQ(outcomes[i].response->status, cases[i].status);
        EXPECT_EQ(outcomes[i].response->error, cases[i].transport_error);
        EXPECT_EQ(servers[i]->request_count(), cases[i].sends);
        if (cases[i].status == 201u) {
            EXPECT_EQ(outcomes[i].response->data.session_id, "whole");
        }
    }
}

std::atomic<int> host_sigpipes{0};
void host_sigpipe_handler(int) { host_sigpipes.fetch_add(1); }

TEST_F(curl_pipeline, transfers_and_shutdown_leave_the_hosts_sigpipe_handler_in_place_and_raise_no_sigpipe) {
    struct sigaction host_handler {};
    host_handler.sa_handler = host_sigpipe_handler;
    sigemptyset(&host_handler.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGPIPE, &host_handler, &previous), 0);

    // The peer resets while the request body may still be on its way, so
    // libcurl writes into reset connections.
    scripted_response reset;
    reset.fault = peer_fault::reset_before_body;
    server.answer_by_default(reset);
    server.keep_requests(false);

    std::atomic<bool> running{true};
    std::atomic<long> replaced_seen{0};
    std::thread watcher([&] {
        while (running.load()) {
            struct sigaction current {};
            ::sigaction(SIGPIPE, nullptr, &current);
            if (current.sa_handler != host_sigpipe_handler) {
                replaced_seen.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });
    // Each one a connection of its own, and a thread of the peer's: fewer
    // where a sanitizer makes every thread slow to start.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int requests = 250;
#else
    constexpr int requests = 1000;
#endif
    constexpr int window = 32;
    item_payload const large{std::string(256 << 10, 'p'), 1};
    int sent = 0;
    int finished = 0;
    auto const done = [&finished](http_response<item_created> const& answer) {
        EXPECT_EQ(answer.status, 0u);
        ++finished;
    };
    auto const deadline = std::chrono::steady_clock::now() + 120s;
    while (finished < requests && std::chrono::steady_clock::now() < deadline) {
        while (sent < requests && sent - finished < window) {
            ASSERT_EQ(create_sender::send(server.base_url(), "ns", "key", large, done), 0);
            ++sent;
        }
        if (cvl_tick() != 0) {
            std::this_thread::sleep_for(100us);
        }
    }
    // Shutdown cleans up the idle transfers' handles and the multi handle.
    EXPECT_EQ(shutdown_worker(), 0);
    running.store(false);
    watcher.join();

    EXPECT_EQ(finished, requests);
    EXPECT_EQ(replaced_seen.load(), 0) << "the host's SIGPIPE handler was replaced while requests ran";
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, host_sigpipe_handler);
    EXPECT_EQ(host_sigpipes.load(), 0);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(curl_pipeline, shutdown_with_a_silent_peer_in_flight_returns_promptly) {
    // A stall limit of an hour: a shutdown that waited for the transfer
    // would not return within the guard below.
    http_comm_impl::transfer_limits limits;
    limits.low_speed_time_s = 3600;
    singleton<http_comm_impl::curl_task_submitter>::get()->set_transfer_limits(limits);
    scripted_response silent;
    silent.fault = peer_fault::never_answer;
    server.answer_by_default(silent);
    captured<item_created> created;
    ASSERT_EQ(create_sender::send(server.base_url(), "ns", "key", item_payload{}, created.callback()), 0);
    ASSERT_TRUE(server.wait_for_requests(1, 20s));

    auto const started = std::chrono::steady_clock::now();
    EXPECT_EQ(shutdown_worker(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(cvl_tick(), 9);
    EXPECT_FALSE(created.arrived());
}

TEST_F(curl_pipeline, https_peer_must_present_a_trusted_certificate) {
    corvelin::test::tls_identity identity;
    corvelin::test::loopback_http_server secure(&identity);
    secure.answer_by_default({201, {}, R"({"session_id":"tls"})"});
    captured<item_created> created;

    ASSERT_EQ(create_sender::send(secure.base_url(), "ns", "key", item_payload{}, created.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return created.arrived(); }));

    EXPECT_EQ(created.response->status, 0u);
    EXPECT_EQ(created.response->error, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(secure.request_count(), 0u);
}

// A back end whose only trusted authority is the loopback certificate.
class curl_pipeline_trusting_loopback : public ::testing::Test {
protected:
    void SetUp() override {
        singleton<http_comm_impl::curl_task_submitter>::create(
            std::vector<std::filesystem::path>{"/nonexistent/ca.pem", identity.certificate_file()});
        ASSERT_EQ(startup_worker(), 0);
    }
    void TearDown() override { shutdown_worker(); }

    corvelin::test::tls_identity identity;
};

TEST_F(curl_pipeline_trusting_loopback, https_succeeds_against_the_first_existing_ca_bundle) {
    EXPECT_EQ(singleton<http_comm_impl::curl_task_submitter>::get()->ca_certificate_path(),
              identity.certificate_file());
    corvelin::test::loopback_http_server secure(&identity);
    secure.answer_by_default({201, {}, R"({"session_id":"tls"})"});
    captured<item_created> created;
    captured<void> synchronous;

    ASSERT_EQ(create_sender::send(secure.base_url(), "ns", "key", item_payload{}, created.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return created.arrived(); }));
    ASSERT_EQ(update_sender::synchronous_send(secure.base_url(), "id", item_payload{}, synchronous.callback()), 0);

    EXPECT_EQ(created.response->status, 201u);
    EXPECT_EQ(created.response->data.session_id, "tls");
    EXPECT_EQ(synchronous.response->status, 201u);
}

TEST(curl_ca_lookup, without_a_bundle_file_an_untrusted_peer_still_fails_both_paths) {
    singleton<http_comm_impl::curl_task_submitter>::create(std::vector<std::filesystem::path>{"/nonexistent/ca.pem"});
    ASSERT_EQ(startup_worker(), 0);
    corvelin::test::tls_identity identity;
    corvelin::test::loopback_http_server secure(&identity);
    secure.answer_by_default({201, {}, R"({"session_id":"tls"})"});
    captured<item_created> created;
    captured<void> synchronous;

    ASSERT_EQ(create_sender::send(secure.base_url(), "ns", "key", item_payload{}, created.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return created.arrived(); }));
    ASSERT_EQ(update_sender::synchronous_send(secure.base_url(), "id", item_payload{}, synchronous.callback()), 0);

    EXPECT_EQ(created.response->status, 0u);
    EXPECT_EQ(created.response->error, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(synchronous.response->status, 0u);
    EXPECT_EQ(secure.request_count(), 0u);
    EXPECT_EQ(shutdown_worker(), 0);
}

TEST(curl_ca_lookup, no_bundle_keeps_verification_on_and_says_so) {
    corvelin::test::log_capture logs(CVL_LOG_VERBOSE);
    EXPECT_TRUE(http_comm_impl::curl_task_submitter::search_for_ca_certificate({"/nonexistent/a", "/nonexistent/b"})
                    .empty());
    EXPECT_TRUE(logs.contains("https calls will verify peers against libcurl's built-in certificate store"));
}

TEST_F(curl_pipeline, synchronous_send_runs_the_callback_before_returning) {
    server.answer_next({204, {{"X-Qv-Traceid", "sync"}}, ""});
    captured<void> uploaded;
    ASSERT_EQ(update_sender::synchronous_send(server.base_url(), "id-1", item_payload{"s", 3}, uploaded.callback()),
              0);
    ASSERT_TRUE(uploaded.arrived());
    EXPECT_EQ(uploaded.response->status, 204u);
    EXPECT_EQ(uploaded.response->error, 0);
    EXPECT_EQ(get_header_value("X-Qv-Traceid", uploaded.response->headers), "sync");
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].body, R"({"name":"s","number":3})");
    EXPECT_EQ(cvl_tick(), 13);
}

TEST_F(curl_pipeline, synchronous_failures_reach_the_callback_with_the_system_error) {
    corvelin::test::log_capture logs(CVL_LOG_ERROR);
    closed_port const nobody_listens;
    captured<void> refused;
    ASSERT_EQ(update_sender::synchronous_send(nobody_listens.url(), "id", item_payload{}, refused.callback()), 0);
    ASSERT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.response->status, 0u);
    EXPECT_EQ(refused.response->error, ECONNREFUSED);
    auto const lines = logs.messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](std::string const& line) {
        return line.rfind("Error: Couldn't connect to server; Detailed Err: ", 0) == 0;
    }));

    captured<void> unknown;
    ASSERT_EQ(raw_sender::synchronous_send("OPTIONS", server.base_url() + "/", unknown.callback()), 0);
    EXPECT_EQ(unknown.calls, 1);
    EXPECT_EQ(unknown.response->status, 0u);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(curl_pipeline, synchronous_transfer_to_a_silent_peer_is_bounded) {
    use_short_stall_limits();
    scripted_response silent;
    silent.fault = peer_fault::never_answer;
    server.answer_next(silent);
    captured<void> uploaded;
    ASSERT_EQ(update_sender::synchronous_send(server.base_url(), "id", item_payload{}, uploaded.callback()), 0);
    EXPECT_EQ(uploaded.response->status, 0u);
}

// A peer trickling a few bytes a second passes the low-speed check: the
// overall time-out ends the transfer all the same, and a deadline another
// thread brings forward ends it sooner. The whole answer would take 300 s
// and the second transfer's time-out is an hour, so the guards below tell
// an end by the time-out or the deadline from an end by the answer (which
// would also answer 200), however loaded the machine.
TEST_F(curl_pipeline, synchronous_transfer_to_a_trickling_peer_ends_at_its_time_out_or_deadline) {
    scripted_response trickle{200, {}, std::string(1000, 'x'), peer_fault::slow_body, 300ms};
    server.answer_by_default(trickle);
    http_comm_impl::transfer_limits limits;
    limits.synchronous_timeout_s = 2;
    singleton<http_comm_impl::curl_task_submitter>::get()->set_transfer_limits(limits);

    auto started = std::chrono::steady_clock::now();
    captured<void> timed_out;
    ASSERT_EQ(update_sender::synchronous_send(server.base_url(), "id", item_payload{}, timed_out.callback()), 0);
    EXPECT_EQ(timed_out.response->status, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

    limits.synchronous_timeout_s = 3600;
    singleton<http_comm_impl::curl_task_submitter>::get()->set_transfer_limits(limits);
    transfer_deadline deadline;
    std::thread cutter([&] {
        std::this_thread::sleep_for(300ms);
        deadline.bring_forward_to(0s);
    });
    started = std::chrono::steady_clock::now();
    captured<void> cut;
    ASSERT_EQ(update_sender::synchronous_send_within(&deadline, server.base_url(), "id", item_payload{}, cut.callback()),
              0);
    cutter.join();
    EXPECT_EQ(cut.response->status, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

// An answer that nothing decodes keeps only what a log line or an error text
// needs; a decoded answer keeps its whole body.
TEST_F(curl_pipeline, an_answer_nothing_decodes_keeps_only_a_prefix_of_its_body) {
    std::string large(std::size_t{3} << 20, 'e');
    for (std::size_t at = 0; at < large.size(); at += 1000) {
        large[at] = static_cast<char>('a' + at / 1000 % 26);
    }
    server.answer_by_default({404, {}, large});
    captured<void> asynchronous;
    ASSERT_EQ(update_sender::send(server.base_url(), "id", item_payload{}, asynchronous.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return asynchronous.arrived(); }));
    captured<void> synchronous;
    ASSERT_EQ(update_sender::synchronous_send(server.base_url(), "id", item_payload{}, synchronous.callback()), 0);
    for (auto const* response : {&*asynchronous.response, &*synchronous.response}) {
        EXPECT_EQ(response->status, 404u);
        EXPECT_EQ(response->body, large.substr(0, kept_body_prefix_bytes));
    }

    std::string const decoded = R"({"session_id":"kept","accepted":true})" + std::string(std::size_t{3} << 20, ' ');
    server.answer_by_default({201, {}, decoded});
    captured<item_created> created;
    ASSERT_EQ(create_sender::send(server.base_url(), "ns", "key", item_payload{}, created.callback()), 0);
    ASSERT_TRUE(tick_until([&] { return created.arrived(); }));
    EXPECT_EQ(created.response->data.session_id, "kept");
    EXPECT_EQ(created.response->body.size(), decoded.size());
}

TEST(curl_pipeline_stopped, sending_without_a_back_end_is_refused_and_calls_nothing) {
    captured<void> never;
    EXPECT_EQ(update_sender::synchronous_send("http://127.0.0.1:1", "id", item_payload{}, never.callback()), 8);
    EXPECT_EQ(curl_backend::send(1, http_method{"GET"}, "http://127.0.0.1:1", {}, "",
                                 std::function<void(http_response<void> const&)>()),
              8);
    EXPECT_FALSE(never.arrived());
}

TEST(curl_pipeline_stopped, a_request_reaching_a_submitter_without_its_task_pool_is_dropped_unannounced) {
    corvelin::test::log_capture logs(CVL_LOG_VERBOSE);
    singleton<http_comm_impl::curl_task_submitter>::create();
    ASSERT_EQ(singleton<http_comm_impl::curl_task_submitter>::get()->submit(1, "GET", "http://127.0.0.1:1", {}, {}), 0);
    // A worker takes the request at once; the wait only gives a wrong line time to show.
    auto const deadline = std::chrono::steady_clock::now() + 300ms;
    while (!logs.contains("curl attempt to send request") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    singleton<http_comm_impl::curl_task_submitter>::destroy();
    EXPECT_FALSE(logs.contains("curl attempt to send request"));
}

TEST(curl_response_headers, records_name_and_value_and_reserves_a_bounded_body) {
    struct header_case {
        std::string line;
        std::size_t recorded;
        std::size_t min_capacity;
        std::size_t max_capacity;
    };
    for (auto const& c : {header_case{"HTTP/1.1 200 OK\r\n", 0, 0, 1 << 20},
                          header_case{"X-Qv-Traceid: abc-1\r\n", 1, 0, 1 << 20},
                          header_case{"NoBlank:value\r\n", 0, 0, 1 << 20},
                          header_case{"\r\n", 0, 0, 1 << 20},
                          header_case{"Content-Length: 1000\r\n", 1, 1000, 1 << 20},
                          header_case{"Content-Length: 99999999999999999999999\r\n", 1, 0, (1 << 20) + 64}}) {
        SCOPED_TRACE(c.line);
        http_response<void> record;
        std::string line = c.line;
        EXPECT_EQ(http_comm_impl::on_receiving_response_headers(line.data(), 1, line.size(), &record), line.size());
        EXPECT_EQ(record.headers.size(), c.recorded);
        EXPECT_GE(record.body.capacity(), c.min_capacity);
        EXPECT_LE(record.body.capacity(), c.max_capacity);
    }
    http_response<void> record;
    std::string line = "X-Qv-Traceid: abc-1\r\n";
    http_comm_impl::on_receiving_response_headers(line.data(), 1, line.size(), &record);
    EXPECT_EQ(record.headers[0].name, "X-Qv-Traceid");
    EXPECT_EQ(record.headers[0].value, "abc-1");
}

}  // namespace
}  // namespace curl_test

namespace curl_test {
namespace {

TEST_F(curl_pipeline, multipart_forms_carry_every_file_as_a_part_named_file) {
    auto const submitter = singleton<http_comm_impl::curl_task_submitter>::get();
    http_comm_impl::curl_task::file_list const files{{"a.txt", {'h', 'i'}}, {"b.bin", {'\x01', '\x02', '\x03'}}};
    captured<void> refused;
    captured<void> posted;
    captured<void> deleted;

    submitter->synchronous_execution_multifile_impl("OPTIONS", server.base_url() + "/form", {}, files,
                                                    construct_response_callback(refused.callback()));
    submitter->synchronous_execution_multifile_impl("POST", server.base_url() + "/form", {{"X-Kind", "sync"}}, files,
                                                    construct_response_callback(posted.callback()));
    // Unlike the asynchronous path, the synchronous one takes DELETE too.
    submitter->synchronous_execution_multifile_impl("DELETE", server.base_url() + "/form", {}, files,
                                                    construct_response_callback(deleted.callback()));
    ASSERT_EQ(submitter->submit_multifile(77, "PUT", server.base_url() + "/form", {{"X-Kind", "async"}}, files), 0);
    ASSERT_TRUE(server.wait_for_requests(3, 20s));

    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.response->status, 0u);
    EXPECT_EQ(posted.response->status, 200u);
    EXPECT_EQ(deleted.response->status, 200u);
    auto const requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[2].method, "PUT");
    for (auto const& request : requests) {
        SCOPED_TRACE(request.method);
        EXPECT_EQ(request.header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
        for (char const* expected : {"name=\"file\"; filename=\"a.txt\"", "name=\"file\"; filename=\"b.bin\"",
                                     "Content-Type: application/octet-stream", "\r\n\r\nhi\r\n",
                                     "\r\n\r\n\x01\x02\x03\r\n"}) {
            EXPECT_NE(request.body.find(expected), std::string::npos) << expected;
        }
    }
}

}  // namespace
}  // namespace curl_test
