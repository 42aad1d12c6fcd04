#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/hana/adapt_struct.hpp>

namespace corvelin::types {

// A game variable's value in one frame (never filled on this platform).
struct variable_data_point {
    std::string value;
    std::string variable_name;
};

// One engine frame as uploaded. A figure whose profiling switch was off is 0.
struct frame_data_point {
    std::uint8_t battery = 0;
    float cpu = 0.0f;        // machine-wide processor load, percent
    float frametime = 0.0f;  // milliseconds
    float gpu = 0.0f;        // as the engine reported it
    std::uint64_t memory = 0;  // KiB
    std::vector<variable_data_point> variables;
};

// A game function's timing (never filled on this platform).
struct function_data_point {
    std::uint64_t tick_start = 0;
    std::string function_name;
    double value = 0.0;
};

// The body of one profiling upload: the frames collected since the period
// began, oldest first.
struct instrumentation_data {
    std::string session_id;
    std::string timestamp_start;  // UTC, ISO 8601 with milliseconds
    std::uint64_t tick_start = 0;
    std::vector<function_data_point> functions;
    std::vector<frame_data_point> frames;
};

}  // namespace corvelin::types

BOOST_HANA_ADAPT_STRUCT(corvelin::types::variable_data_point, value, variable_name);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::frame_data_point, battery, cpu, frametime, gpu, memory, variables);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::function_data_point, tick_start, function_name, value);
BOOST_HANA_ADAPT_STRUCT(corvelin::types::instrumentation_data, session_id, timestamp_start, tick_start, functions,
                        frames);
