/*
 * Tests decoding a created session's JSON into session_created_info through the rapidjson-based
 * deserializer. None of these inputs throws: bad or missing data leaves zeros, and a missing or
 * non-object hitch_reporter block keeps its defaults of enabled, 10 fps and 500 ms, while an
 * object block starts from zeros. Members must match both name and JSON kind exactly, and unsigned
 * 32-bit fields accept only integers that fit. Duplicate keys keep their first value, and symbol
 * and variable records hold C strings that stay valid in copies after the decoded answer is gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "session/session_created_info.h"

namespace {

using corvelin::types::session_created_info;
using quintavel::serializer_impl::rapidjson_details::deserialize_impl;

session_created_info decode(std::string const& body) { return deserialize_impl<session_created_info>::exec(body); }

struct expected_config {
    std::uint32_t fps;
    bool enable_microprofile;
    bool hitch_enabled;
    std::uint32_t hitch_min_fps;
    std::uint32_t hitch_min_duration_ms;
};

TEST(web_configuration_decoding, members_of_the_wrong_kind_or_missing_blocks_give_zeros_and_the_block_defaults) {
    struct decoding_case {
        char const* body;
        expected_config expected;
    };
    // The number members accept only integers that fit in 32 bits. 30.0 is a double, -5 is
    // negative, "30" is a string and 4294967296 is 2^32, one past the range, so each gives 0.
    // enable_microprofile likewise takes only a JSON boolean, not "true" or 1.
    decoding_case const cases[] = {
        {"", {0, false, true, 10, 500}},
        {"not json", {0, false, true, 10, 500}},
        {"[1,2]", {0, false, true, 10, 500}},
        {R"({"configurations":{}})", {0, false, true, 10, 500}},
        {R"({"configurations":[]})", {0, false, true, 10, 500}},
        {R"({"configurations":{"hitch_reporter":{}}})", {0, false, false, 0, 0}},
        {R"({"configurations":{"hitch_reporter":7}})", {0, false, true, 10, 500}},
        {R"({"configurations":{"hitch_reporter":{"enable_hitch_reporter":true,"hitch_min_fps":30}}})",
         {0, false, true, 30, 0}},
        {R"({"configurations":{"fps":30}})", {30, false, true, 10, 500}},
        {R"({"configurations":{"fps":30.0}})", {0, false, true, 10, 500}},
        {R"({"configurations":{"fps":-5}})", {0, false, true, 10, 500}},
        {R"({"configurations":{"fps":"30"}})", {0, false, true, 10, 500}},
        {R"({"configurations":{"fps":4294967296}})", {0, false, true, 10, 500}},
        {R"({"configurations":{"enable_microprofile":true}})", {0, true, true, 10, 500}},
        {R"({"configurations":{"enable_microprofile":"true"}})", {0, false, true, 10, 500}},
        {R"({"configurations":{"enable_microprofile":1}})", {0, false, true, 10, 500}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        // Only the configurations block is compared, and each field is checked separately so a
        // failure names the one that differs.
        auto const config = decode(c.body).configurations;
        EXPECT_EQ(config.fps, c.expected.fps);
        EXPECT_EQ(config.enable_microprofile, c.expected.enable_microprofile);
        EXPECT_EQ(config.hitch_reporter.enable_hitch_reporter, c.expected.hitch_enabled);
        EXPECT_EQ(config.hitch_reporter.hitch_min_fps, c.expected.hitch_min_fps);
        EXPECT_EQ(config.hitch_reporter.hitch_min_duration_ms, c.expected.hitch_min_duration_ms);
    }
}

TEST(web_configuration_decoding, identifiers_are_matched_exactly_and_the_first_of_two_counts) {
    // Session_Id differs in case and user_id is a number, so both ids stay empty.
    EXPECT_EQ(decode(R"({"Session_Id":"a","user_id":7})").session_id, "");
    EXPECT_EQ(decode(R"({"Session_Id":"a","user_id":7})").user_id, "");
    EXPECT_EQ(decode(R"({"session_id":"first","session_id":"second"})").session_id, "first");
    // 4294967296 is one past the uint32 range and gives 0, while 4294967295, the largest value
    // that fits, is kept.
    EXPECT_EQ(decode(R"({"pdb_age":4294967296,"pdb_guid":"g"})").pdb_age, 0u);
    EXPECT_EQ(decode(R"({"pdb_age":4294967295,"pdb_guid":"g"})").pdb_age, 4294967295u);
}

TEST(web_configuration_decoding, symbol_records_keep_their_texts_alive_in_copies) {
    session_created_info copy;
    {
        auto const answer = decode(
            R"({"game_symbols":[{"module_id":5},7,{"module_id":"core","relative_address":4096,"symbol_name":"tick"}],)"
            R"("game_variables":[{"relative_address":1,"size":8,"variable_name":"hp"},"x"]})");
        // The copy outlives the decoded answer, so its C strings must not depend on the answer's
        // storage.
        copy = answer;
    }
    // An object with a wrong-kind member gets an empty string there and null for members it lacks.
    // A non-object entry such as 7 still takes a slot, with every string null.
    ASSERT_EQ(copy.game_symbols.size(), 3u);
    EXPECT_STREQ(copy.game_symbols[0].module_id, "");
    EXPECT_EQ(copy.game_symbols[0].relative_address, 0u);
    EXPECT_EQ(copy.game_symbols[0].symbol_name, nullptr);
    EXPECT_EQ(copy.game_symbols[1].module_id, nullptr);
    EXPECT_EQ(copy.game_symbols[1].symbol_name, nullptr);
    EXPECT_STREQ(copy.game_symbols[2].module_id, "core");
    EXPECT_EQ(copy.game_symbols[2].relative_address, 4096u);
    EXPECT_STREQ(copy.game_symbols[2].symbol_name, "tick");
    ASSERT_EQ(copy.game_variables.size(), 2u);
    EXPECT_EQ(copy.game_variables[0].size, 8u);
    EXPECT_STREQ(copy.game_variables[0].variable_name, "hp");
    EXPECT_EQ(copy.game_variables[1].variable_name, nullptr);
    // An object where an array is expected gives no records at all.
    EXPECT_TRUE(decode(R"({"game_symbols":{}})").game_symbols.empty());
}

}  // namespace
