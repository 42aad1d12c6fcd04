/*
 * Checks how a game config answer body is decoded into the five hitch reporter settings, using the
 * JSON deserializer's exec on each body in a table. Only an empty body yields the nonzero
 * defaults. Every other body, even one that is not a JSON object, starts from false and zero and
 * sets only the members it validly holds.
 */
#include <gtest/gtest.h>

#include <string>

#include "session/hitch_config.h"

namespace corvelin {
namespace {

using quintavel::serializer_impl::rapidjson_details::deserialize_impl;

TEST(game_config_response, an_empty_body_gives_the_defaults_and_any_other_body_sets_every_member) {
    struct decode_case {
        std::string body;
        bool enabled;
        std::uint32_t min_fps, min_duration, cooldown, grace;
    };
    // The rows trace the rules. 4294967295 is accepted as the largest value, while -1, 4294967296,
    // 30.5 and "250" leave zero. For a repeated member the first occurrence counts, so an invalid
    // first 1e2 leaves zero even though 20 follows. Keys are matched case-sensitively, so
    // Hitch_Min_Duration_Ms is ignored.
    decode_case const cases[] = {
        {"", false, 10, 500, 5000, 2000},
        {"{}", false, 0, 0, 0, 0},
        {"<html>502</html>", false, 0, 0, 0, 0},
        {"[1,2]", false, 0, 0, 0, 0},
        {R"({"enable_hitch_reporter":true,"hitch_min_fps":30,"hitch_min_duration_ms":250,)"
         R"("hitch_cooldown_ms":4294967295,"hitch_startup_grace_ms":0})",
         true, 30, 250, 4294967295u, 0},
        // Only a whole number in range is a value; true only for the literal.
        {R"({"enable_hitch_reporter":1,"hitch_min_fps":30.5,"hitch_min_duration_ms":"250",)"
         R"("hitch_cooldown_ms":-1,"hitch_startup_grace_ms":4294967296})",
         false, 0, 0, 0, 0},
        {R"({"hitch_min_fps":1e2,"hitch_min_fps":20})", false, 0, 0, 0, 0},
        {R"({"hitch_min_fps":20,"hitch_min_fps":40,"Hitch_Min_Duration_Ms":7})", false, 20, 0, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        // Each body is decoded on its own, so no row depends on an earlier one.
        auto const config = deserialize_impl<types::game_config_response>::exec(c.body);
        EXPECT_EQ(config.enable_hitch_reporter, c.enabled);
        EXPECT_EQ(config.hitch_min_fps, c.min_fps);
        EXPECT_EQ(config.hitch_min_duration_ms, c.min_duration);
        EXPECT_EQ(config.hitch_cooldown_ms, c.cooldown);
        EXPECT_EQ(config.hitch_startup_grace_ms, c.grace);
    }
}

}  // namespace
}  // namespace corvelin
