#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corvelin/cvl_session.h"
#include "foundation/error.h"

namespace corvelin::profiler {

// The debug-symbol source of a game module. This platform reads none.
struct debug_sym_information {};

// Symbol-level profiling of game functions and variables. It needs debug
// symbols of the running game, which this platform does not provide: every
// operation answers a fixed result and the instrumented lists stay empty.
template <class SymbolInformation>
class dynamic_profiler {
public:
    dynamic_profiler() = default;
    virtual ~dynamic_profiler() = default;

    dynamic_profiler(dynamic_profiler const&) = delete;
    dynamic_profiler& operator=(dynamic_profiler const&) = delete;

    error::code start_dynamic_profiler(bool) { return error::dynamic_profiler_unavailable; }
    void suspend_dynamic_profiler() { active_.store(false); }
    void collect_dynamic_frame_data(float) {}

    // The outputs are left untouched.
    error::code get_symbol_data(char const*, std::uint64_t&, double&) { return error::dynamic_profiler_unavailable; }

    error::code set_symbols_to_profile(std::vector<cvl_game_symbol> const&) {
        return error::dynamic_profiler_unavailable;
    }

    error::code set_variables_to_profile(std::string const&, std::vector<cvl_game_variable> const&) {
        return error::dynamic_profiler_unavailable;
    }

    error::code enter_dynamic_instrumentation_data(SymbolInformation const&, std::vector<cvl_game_symbol> const&,
                                                   std::vector<cvl_game_variable> const&) {
        return error::success;
    }

    bool check_pdb_match(char const*, char const*, std::uint64_t) { return false; }
    void register_by_rva(char const*, char const*, std::uint32_t) {}
    void register_public_vars(char const*, char const*, std::uint32_t, std::uint32_t) {}

    // Module name to load address, shared by the whole process; always empty.
    std::map<std::string, std::uint64_t> const& get_modules_base_addresses() const {
        static std::map<std::string, std::uint64_t> const none;
        return none;
    }

    std::uint64_t get_microprofile_tick() const { return 0; }
    std::vector<std::string> const& get_instrumented_symbols() const { return instrumented_symbols_; }
    std::vector<std::string> const& get_instrumented_vars() const { return instrumented_vars_; }

private:
    std::atomic<bool> active_{false};
    std::vector<std::string> const instrumented_symbols_;
    std::vector<std::string> const instrumented_vars_;
};

}  // namespace corvelin::profiler
