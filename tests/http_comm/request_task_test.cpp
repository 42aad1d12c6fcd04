#include "http_comm/http_request_task.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvelin/cvl_http.h"
#include "foundation/singleton.h"
#include "http_comm/callback_queue.h"
#include "http_comm/http_retry_scheduler.h"
#include "http_comm/pending_request_pool.h"
#include "http_comm/request_sender.h"
#include "in_memory_backend.h"
#include "interface/settings.h"
#include "support/log_capture.h"
#include "test_endpoints.h"

namespace {

using namespace corvelin;
using namespace corvelin::http_comm;
using endpoint_test::create_item;
using endpoint_test::item_created;
using endpoint_test::item_payload;
using test::answer_mode;
using test::in_memory_backend;
using test::scripted_answer;
using test::sent_attempt;

using create_sender = request_sender<in_memory_backend, decltype(&create_item::assemble)>;

// The pipeline without its scheduler thread: the tests tick it themselves.
class pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        singleton<pending_request_pool>::create();
        singleton<callback_queue>::create();
    }
    void TearDown() override {
        in_memory_backend::stop_answering_thread();
        singleton<pending_request_pool>::destroy();
        singleton<callback_queue>::destroy();
    }

    static scripted_answer always(unsigned int status) { return scripted_answer{status}; }

    std::vector<unsigned int> delivered;
    std::function<void(http_response<item_created> const&)> record_status = [this](auto const& r) {
        delivered.push_back(r.status);
    };
};

TEST_F(pipeline, success_finishes_at_the_first_answer_and_delivers_the_decoded_body) {
    in_memory_backend::configure(answer_mode::inline_on_sender, [](sent_attempt const&) {
        return scripted_answer{201, 0, {{"X-Qv-Traceid", "t-1"}}, R"({"session_id":"s-9","accepted":true})"};
    });
    http_response<item_created> received;
    EXPECT_EQ(create_sender::send("https://example.test", "ns", "key", item_payload{"a", 1},
                                  [&](auto const& r) { received = r; }),
              0);
    EXPECT_EQ(in_memory_backend::sent_count(), 1u);
    EXPECT_EQ(cvl_tick(), 0);
    EXPECT_EQ(received.status, 201u);
    EXPECT_EQ(received.data.session_id, "s-9");
    EXPECT_TRUE(received.data.accepted);
    EXPECT_EQ(received.text, "https://example.test/items/namespaces/ns/items");
    EXPECT_EQ(cvl_tick(), 13);
}

}  // namespace
