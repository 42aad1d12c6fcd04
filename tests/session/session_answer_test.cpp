/*
 * Tests how the library handles the answer to a session-creation request. A 201 with a body stores
 * the session and profile, applies the web configuration to the library's settings and writes
 * recorder keys into the host's ini file. Any failure keeps the earlier session, leaves the file
 * untouched and resets settings to defaults, with fps read back from the file. Other tests check
 * that a subtitle with line breaks or of several megabytes cannot damage the file, that local pins
 * override web values, and that a 201 without a session id writes nothing. keys_of_section reads
 * the file directly, so key order and absent keys can be checked.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ini_file.h"
#include "session_fixture.h"
#include "support/closed_port.h"
#include "support/scratch_dir.h"

namespace session_test {
namespace {

using corvelin::test::scratch_dir;

// Sets every field. Crash video, memory profiling and the hitch reporter are false, so both states
// are checked.
std::string const full_configuration =
    R"({"fps":30,"kps":20,"total_seconds":15,"subtitle":"full","enable_microprofile":true,)"
    R"("enable_crashreporter":true,"store_dxdiag":true,"store_crash_video":false,"enable_cpu_profiling":true,)"
    R"("enable_gpu_profiling":true,"enable_memory_profiling":false,"enable_battery_profiling":true,)"
    R"("hitch_reporter":{"enable_hitch_reporter":false,"hitch_min_fps":24,"hitch_min_duration_ms":300}})";

// The key names of one section, in file order.
std::vector<std::string> keys_of_section(std::string const& file, std::string const& section) {
    std::vector<std::string> keys;
    bool inside = false;
    std::string const text = scratch_dir::read_file(file);
    // Skips the three marker bytes only when the text starts with them, so the first header is
    // still seen as starting with a bracket.
    std::size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;  // the byte-order mark
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Moves past the newline. On a last line without one it jumps to the end, which stops the
        // loop.
        start = end == std::string::npos ? text.size() : end + 1;
        // Drops a trailing CR so CRLF files yield the same lines.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '[') {
            // Any header switches inside; only an exact match of the wanted section turns it on.
            inside = line == "[" + section + "]";
        } else if (inside && line.find('=') != std::string::npos) {
            auto key = line.substr(0, line.find('='));
            // Strips the spaces before "=", so "fps = 1" yields "fps".
            while (!key.empty() && key.back() == ' ') {
                key.pop_back();
            }
            keys.push_back(key);
        }
    }
    return keys;
}

class session_answer_test : public session_fixture {
protected:
    scratch_dir folder;
    // Declared after folder, so folder is built first and the path can be taken from it.
    std::string const ini = folder / "game.ini";
};

TEST_F(session_answer_test, a_created_session_reaches_the_host_the_settings_and_the_recorder_file) {
    scratch_dir::write_file(ini, "[video]\nquality = high\n[recorder]\nfps = 1\ncustom = kept\n");
    corvelin::config_path::set(ini);
    // Two trace headers differ only in case; the record keeps the later one, "last".
    auto const record = start_session_answered(
        {201,
         {{"x-qv-traceid", "first"}, {"Content-Type", "application/json"}, {"X-QV-TRACEID", "last"}},
         session_created_body("session-1", "profile-1", full_configuration)});

    EXPECT_EQ(record.status, 201);
    EXPECT_TRUE(record.success);
    EXPECT_EQ(record.trace_id, "last");
    EXPECT_EQ(record.session_id, "session-1");
    EXPECT_EQ(record.profile_id, "profile-1");
    EXPECT_STREQ(cvl_get_session_id(), "session-1");
    EXPECT_STREQ(cvl_config_get_profile_id(), "profile-1");

    EXPECT_TRUE(corvelin::enable_microprofile::get());
    EXPECT_TRUE(corvelin::enable_crashreporter::get());
    EXPECT_TRUE(corvelin::store_dxdiag::get());
    EXPECT_TRUE(corvelin::enable_cpu_profiling::get());
    EXPECT_TRUE(corvelin::enable_gpu_profiling::get());
    EXPECT_FALSE(corvelin::enable_memory_profiling::get());
    EXPECT_TRUE(corvelin::enable_battery_profiling::get());
    EXPECT_FALSE(corvelin::enable_hitch_reporter::get());
    EXPECT_EQ(corvelin::hitch_min_fps::get(), 24u);
    EXPECT_EQ(corvelin::hitch_min_duration_ms::get(), 300u);
    EXPECT_EQ(corvelin::fps::get(), 30u);
    EXPECT_EQ(corvelin::kps::get(), 20u);
    EXPECT_EQ(corvelin::total_seconds::get(), 15u);
    EXPECT_EQ(corvelin::subtitle::get(), "full");
    EXPECT_FALSE(corvelin::store_crash_video::get());

    // Existing keys keep their places and fps is replaced in place. The new keys kps, store_video,
    // sub_type and total_seconds are appended after custom.
    EXPECT_EQ(keys_of_section(ini, "recorder"),
              (std::vector<std::string>{"fps", "custom", "kps", "store_video", "sub_type", "total_seconds"}));
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "fps"), "30");
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "kps"), "20");
    // store_video comes from store_crash_video false.
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "store_video"), "0");
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "sub_type"), "full");
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "total_seconds"), "15");
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "custom"), "kept");
    EXPECT_EQ(corvelin::read_ini(ini, "video", "quality"), "high");

    EXPECT_TRUE(logs.contains("Session Started: session-1"));
    EXPECT_TRUE(logs.contains("Profile ID: [profile-1] obtained"));
    EXPECT_TRUE(logs.contains(" --Web Config-- store_crash_video = OFF"));
    EXPECT_TRUE(logs.contains(" --Web Config-- subtitle = full"));
    EXPECT_FALSE(logs.contains("Profiling is disabled"));
    EXPECT_FALSE(logs.contains("Crash Reporting is disabled"));
    // The new session went on to the playtest updater, which looks the
    // playtest up.
    EXPECT_TRUE(logs.contains("Fetch playtest info for build_id"));
}

TEST_F(session_answer_test, a_failed_answer_keeps_the_session_and_the_host_file_but_applies_the_default_config) {
    corvelin::enable_sdk::set(false);  // one attempt per request
    // kps holds a value that cannot be read as a number, so its reset default stays.
    std::string const host_file = "[recorder]\nfps = 7\nkps = abc\nstore_video = 0\n";
    corvelin::config_path::set(ini);
    // Gives a URL nobody listens on, so the request fails with status 0 and socket error 7.
    corvelin::test::closed_port const nobody_listens;
    struct failure {
        scripted_response answer;
        bool connect = true;
        char const* error_line;
    };
    // Only 201 counts as created. A 500 carrying a configuration does not apply it (fps stays 7,
    // not 60), and a 200 with a full session body fails too.
    failure const failures[] = {
        {{500, {}, R"({"errorCode":500,"configurations":{"fps":60}})"}, true, "http: [500], socket: [0]"},
        {{404, {}, "not found"}, true, "http: [404], socket: [0]"},
        {{200, {}, session_created_body("from-200", "p")}, true, "http: [200], socket: [0]"},
        {{}, false, "http: [0], socket: [7]"},
    };
    for (auto const& failure : failures) {
        SCOPED_TRACE(failure.error_line);
        scratch_dir::write_file(ini, host_file);
        // Seeded with non-default values so the reset to defaults is visible.
        corvelin::session_id::set("session-0");
        corvelin::profile_id::set("profile-0");
        corvelin::enable_cpu_profiling::set(true);
        corvelin::hitch_min_fps::set(99);
        corvelin::fps::set(99);
        corvelin::subtitle::set("other");
        logs.clear();
        corvelin::base_url::set(failure.connect ? server.base_url() : nobody_listens.url());

        auto const record = start_session_answered(failure.answer);
        EXPECT_EQ(record.status, failure.connect ? failure.answer.status : 0);
        EXPECT_FALSE(record.success);
        EXPECT_EQ(record.session_id, "session-0");
        EXPECT_EQ(record.profile_id, "profile-0");
        EXPECT_TRUE(logs.contains(std::string("Starting session err: ") + failure.error_line));
        EXPECT_EQ(scratch_dir::read_file(ini), host_file) << "the host's file is left alone";

        // Defaults after a failure: cpu profiling off, hitch reporter on at 10 fps and 500 ms, kps
        // 10, subtitle key_name, total_seconds 10.
        EXPECT_FALSE(corvelin::enable_cpu_profiling::get());
        EXPECT_TRUE(corvelin::enable_hitch_reporter::get());
        EXPECT_EQ(corvelin::hitch_min_fps::get(), 10u);
        EXPECT_EQ(corvelin::hitch_min_duration_ms::get(), 500u);
        EXPECT_EQ(corvelin::fps::get(), 7u) << "read back from the file";
        EXPECT_EQ(corvelin::kps::get(), 10u) << "an unreadable number leaves the reset default";
        EXPECT_FALSE(corvelin::store_crash_video::get());
        EXPECT_EQ(corvelin::subtitle::get(), "key_name");
        EXPECT_EQ(corvelin::total_seconds::get(), 10u);
        EXPECT_TRUE(logs.contains("--Web Config-- Profiling is disabled"));
        EXPECT_TRUE(logs.contains("--Web Config-- Crash Reporting is disabled"));
        // The internal callback still ran, with the session in force.
        EXPECT_TRUE(logs.contains("Fetch playtest info for build_id"));
    }
}

TEST_F(session_answer_test, a_subtitle_that_would_break_the_file_adds_nothing_while_the_other_keys_are_written) {
    corvelin::config_path::set(ini);
    auto const configuration = R"({"fps":12,"kps":3,"total_seconds":9,"store_crash_video":true,)"
                               R"("subtitle":"line\r\n[evil]\nkey=1"})";
    // The subtitle carries CRLF and a fake section header.
    ASSERT_TRUE(start_session_answered({201, {}, session_created_body("s", "p", configuration)}).success);
    // sub_type is missing while fps, kps, store_video and total_seconds are still written.
    EXPECT_EQ(keys_of_section(ini, "recorder"),
              (std::vector<std::string>{"fps", "kps", "store_video", "total_seconds"}));
    EXPECT_TRUE(keys_of_section(ini, "evil").empty());
    EXPECT_EQ(corvelin::fps::get(), 12u);
    EXPECT_EQ(corvelin::total_seconds::get(), 9u);
}

// One hostile answer must not make the host's file one that neither the
// library nor its later answers can read.
TEST_F(session_answer_test, an_oversized_subtitle_is_refused_and_the_next_answer_still_reaches_the_file) {
    std::string const host_file = "[video]\nquality = high\n[recorder]\nfps = 1\ncustom = kept\n";
    scratch_dir::write_file(ini, host_file);
    corvelin::config_path::set(ini);
    // 3 << 20 is 3,145,728 bytes of subtitle.
    std::string const huge_subtitle(std::size_t{3} << 20, 's');
    auto const oversized = R"({"fps":12,"kps":3,"total_seconds":9,"subtitle":")" + huge_subtitle + R"("})";
    ASSERT_TRUE(start_session_answered({201, {}, session_created_body("s1", "p", oversized)}).success);
    // The file stays under 1 << 20, or 1,048,576, bytes.
    EXPECT_LT(std::filesystem::file_size(ini), std::size_t{1} << 20);
    // The refusal is logged with the key's name.
    EXPECT_TRUE(logs.contains("[sub_type]"));
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "fps"), "12") << "the other keys are written";
    // The refused subtitle falls back to the default key_name.
    EXPECT_EQ(corvelin::subtitle::get(), "key_name");

    auto const normal = R"({"fps":24,"kps":5,"total_seconds":20,"subtitle":"full"})";
    // A normal answer after the refused one writes every key and keeps the host's own keys and
    // sections.
    ASSERT_TRUE(start_session_answered({201, {}, session_created_body("s2", "p", normal)}).success);
    EXPECT_LT(std::filesystem::file_size(ini), std::size_t{1} << 20);
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "fps"), "24");
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "sub_type"), "full");
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "total_seconds"), "20");
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "custom"), "kept");
    EXPECT_EQ(corvelin::read_ini(ini, "video", "quality"), "high");
    EXPECT_EQ(corvelin::subtitle::get(), "full");
    EXPECT_EQ(corvelin::fps::get(), 24u);
}

TEST_F(session_answer_test, local_pins_win_over_the_web_configuration) {
    corvelin::config_path::set(ini);
    // Local values pin the effective settings whatever the backend sends.
    corvelin::store_crash_video::local_config_value.set(false);
    corvelin::enable_crashreporter::local_config_value.set(true);
    auto const configuration = R"({"store_crash_video":true,"enable_crashreporter":false})";
    ASSERT_TRUE(start_session_answered({201, {}, session_created_body("s", "p", configuration)}).success);
    EXPECT_EQ(corvelin::read_ini(ini, "recorder", "store_video"), "1") << "the file gets the backend's value";
    // value keeps the backend's answer while get returns the pinned local value.
    EXPECT_TRUE(corvelin::store_crash_video::value.get());
    EXPECT_FALSE(corvelin::store_crash_video::get());
    // The log shows the effective value, not the backend's.
    EXPECT_TRUE(logs.contains(" --Web Config-- store_crash_video = OFF"));
    EXPECT_FALSE(corvelin::enable_crashreporter::value.get());
    EXPECT_TRUE(corvelin::enable_crashreporter::get());
    // Crash reporting is pinned on, so the disabled line is not logged.
    EXPECT_FALSE(logs.contains("Crash Reporting is disabled"));
}

TEST_F(session_answer_test, a_created_answer_without_session_identifier_empties_it_and_writes_nothing) {
    corvelin::session_id::set("session-0");
    corvelin::config_path::set(ini);
    // A 201 whose session id is empty still counts as success but clears the stored session.
    auto const record = start_session_answered({201, {}, session_created_body("", "profile-2")});
    EXPECT_TRUE(record.success);
    EXPECT_EQ(record.session_id, "");
    EXPECT_EQ(record.profile_id, "profile-2");
    EXPECT_STREQ(cvl_get_session_id(), "");
    // The ini file is never created.
    EXPECT_FALSE(std::filesystem::exists(ini));
    EXPECT_TRUE(logs.contains("Server Session ID response is empty!"));
    // No playtest lookup follows, since there is no session to attach it to.
    EXPECT_FALSE(logs.contains("Fetch playtest info"));
}

}  // namespace
}  // namespace session_test
