#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/hana/adapt_struct.hpp>

#include "corvelin/cvl_session.h"
#include "http_comm/json_serializer.h"

namespace corvelin::types {

// Plain C records whose texts point into storage that the list owns and
// shares with its copies, so the pointers stay valid in every copy.
template <class Record>
class c_record_list {
public:
    c_record_list() = default;
    c_record_list(std::vector<Record> entries, std::shared_ptr<std::deque<std::string> const> texts)
        : entries_(std::move(entries)), texts_(std::move(texts)) {}

    std::vector<Record> const& entries() const noexcept { return entries_; }
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    Record const& operator[](std::size_t index) const { return entries_[index]; }

private:
    std::vector<Record> entries_;
    std::shared_ptr<std::deque<std::string> const> texts_;
};

using game_symbol_list = c_record_list<cvl_game_symbol>;
using game_variable_list = c_record_list<cvl_game_variable>;

struct hitch_reporter_webconfig {
    bool enable_hitch_reporter = true;
    std::uint32_t hitch_min_fps = 10;
    std::uint32_t hitch_min_duration_ms = 500;
};

// The backend's switches and crash-video values for the new session.
struct web_configuration {
    std::uint32_t fps = 0;
    std::uint32_t kps = 0;
    std::uint32_t total_seconds = 0;
    std::string subtitle;
    bool enable_microprofile = false;
    bool enable_crashreporter = false;
    bool store_dxdiag = false;
    bool store_crash_video = false;
    bool enable_cpu_profiling = false;
    bool enable_gpu_profiling = false;
    bool enable_memory_profiling = false;
    bool enable_battery_profiling = false;
    hitch_reporter_webconfig hitch_reporter;
};

// The answer to a session creation.
struct session_created_info {
    web_configuration configurations;
    game_symbol_list game_symbols;
    game_variable_list game_variables;
    std::uint32_t pdb_age = 0;
    std::string pdb_guid;
    std::string public_module;
    std::string session_id;
    std::string user_id;  // the profile identifier
};

}  // namespace corvelin::types

BOOST_HANA_ADAPT_STRUCT(corvelin::types::hitch_reporter_webconfig, enable_hitch_reporter, hitch_min_fps,
                        hitch_min_duration_ms);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::web_configuration, fps, kps, total_seconds, subtitle, enable_microprofile,
                        enable_crashreporter, store_dxdiag, store_crash_video, enable_cpu_profiling,
                        enable_gpu_profiling, enable_memory_profiling, enable_battery_profiling, hitch_reporter);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::session_created_info, configurations, game_symbols, game_variables, pdb_age,
                        pdb_guid, public_module, session_id, user_id);

namespace quintavel::serializer_impl::rapidjson_details {

// A JSON array of objects: one record per element, in order; an element that
// is not an object gives a record of null texts and zeros. A text field is
// null when its member is missing, "" when it is not a string.
template <>
struct from_json_impl<corvelin::types::game_symbol_list> {
    static corvelin::types::game_symbol_list exec(rapidjson::Value const& value);
};

template <>
struct from_json_impl<corvelin::types::game_variable_list> {
    static corvelin::types::game_variable_list exec(rapidjson::Value const& value);
};

}  // namespace quintavel::serializer_impl::rapidjson_details
