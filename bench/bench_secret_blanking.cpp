// What blanking the secrets costs the crash path: 10 MB of memory shaped
// like threads' stacks (zeros, pointers, small numbers, text) blanked with
// the held values of a 32-byte and of a 1,024-byte key plus a proxy with
// credentials, and with every value of every secret at the bound, also
// while every setter there is room for is under way with a text at the
// bound; then what indexing the held values again after a change costs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "diagnostics/crash/own_memory.h"
#include "foundation/crash_secrets.h"

namespace {

using corvelin::crash_secrets::being_set;
using corvelin::crash_secrets::blank;
using corvelin::crash_secrets::host_text;
using corvelin::crash_secrets::kept_values;
using corvelin::crash_secrets::max_held_size;
using corvelin::crash_secrets::publish;
using corvelin::crash_secrets::secret;
using corvelin::crash_secrets::setters_at_once;

constexpr std::size_t stack_bytes = 10 * 1000 * 1000;

std::string random_text(std::mt19937_64& random, std::size_t size) {
    std::string const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += alphabet[random() % alphabet.size()];
    }
    return text;
}

std::vector<unsigned char> stack_like_memory() {
    std::mt19937_64 random(7);
    std::string const prose = "Harbour/North session update sent to https://backend.example/v1/session ok ";
    std::vector<unsigned char> memory(stack_bytes);
    for (std::size_t at = 0; at + 8 <= memory.size(); at += 8) {
        std::uint64_t word = 0;
        switch (random() % 10) {
            case 0: case 1: case 2: case 3: case 4:
                break;
            case 5: case 6:
                word = 0x00007f0000000000ull | (random() & 0xFFFFFFFFFFull);
                break;
            case 7:
                word = 0x0000550000000000ull | (random() & 0xFFFFFFFFFFull);
                break;
            case 8:
                word = random() % 4096;
                break;
            default:
                for (int i = 0; i < 8; ++i) {
                    word |= std::uint64_t{static_cast<unsigned char>(prose[(at + i) % prose.size()])} << (8 * i);
                }
        }
        __builtin_memcpy(memory.data() + at, &word, sizeof word);
    }
    return memory;
}

// Every secret gets `kept_values` values, the key of `key_size` bytes.
void hold_values(std::size_t key_size, std::size_t proxy_part_size) {
    std::mt19937_64 random(key_size);
    for (std::size_t value = 0; value < kept_values; ++value) {
        std::string const user = random_text(random, proxy_part_size);
        std::string const password = random_text(random, proxy_part_size);
        std::string const address = "http://" + user + ":" + password + "@proxy.example:3128";
        publish(secret::api_key, random_text(random, key_size));
        publish(secret::proxy_address, address, 7, 7 + user.size() + 1 + password.size());
        publish(secret::proxy_user, user);
        publish(secret::proxy_password, password);
    }
}

// API keys and proxy addresses at the bound, in every setter slot of each
// kind, for as long as it lives.
class every_setter_under_way {
public:
    explicit every_setter_under_way(bool under_way) {
        if (!under_way) {
            return;
        }
        std::mt19937_64 random(3);
        std::string const host = "@proxy.example:3128";
        std::size_t const part = (max_held_size - host.size() - 8) / 2;
        for (std::size_t i = 0; i < setters_at_once; ++i) {
            keys_.push_back(random_text(random, max_held_size));
            addresses_.push_back("http://" + random_text(random, part) + ":" + random_text(random, part) + host);
        }
        for (std::size_t i = 0; i < setters_at_once; ++i) {
            setters_.push_back(std::make_unique<being_set>(host_text::api_key, keys_[i].c_str()));
            setters_.push_back(std::make_unique<being_set>(host_text::proxy_address, addresses_[i].c_str()));
        }
    }

private:
    std::vector<std::string> keys_;
    std::vector<std::string> addresses_;
    std::vector<std::unique_ptr<being_set>> setters_;
};

void BM_BlankStacks(benchmark::State& state) {
    hold_values(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    every_setter_under_way const setters(state.range(2) != 0);
    std::vector<unsigned char> memory = stack_like_memory();
    // The first call indexes the values.
    blank(memory.data(), 64, corvelin::own_memory::read);
    for (auto _ : state) {
        // As the crash path does: one stack block of 32 KiB at a time.
        for (std::size_t at = 0; at < memory.size(); at += 32 * 1024) {
            std::size_t const size = memory.size() - at < 32 * 1024 ? memory.size() - at : 32 * 1024;
            blank(memory.data() + at, size, corvelin::own_memory::read);
        }
        benchmark::DoNotOptimize(memory.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * memory.size()));
}
// key size, size of the proxy user and of its password, setters under way
BENCHMARK(BM_BlankStacks)->Args({32, 12, 0})->Args({1024, 12, 0})->Args({max_held_size, max_held_size / 2 - 30, 0})
    ->Args({max_held_size, max_held_size / 2 - 30, 1})->Unit(benchmark::kMillisecond);

// A crash after a change indexes every held value once, on its first block.
void BM_IndexAfterAChange(benchmark::State& state) {
    hold_values(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    every_setter_under_way const setters(state.range(2) != 0);
    std::mt19937_64 random(1);
    std::string const keys[] = {random_text(random, static_cast<std::size_t>(state.range(0))),
                                random_text(random, static_cast<std::size_t>(state.range(0)))};
    unsigned char block[64] = {};
    unsigned turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        publish(secret::api_key, keys[turn++ % 2]);
        state.ResumeTiming();
        blank(block, sizeof block, corvelin::own_memory::read);
    }
}
BENCHMARK(BM_IndexAfterAChange)->Args({32, 12, 0})->Args({1024, 12, 0})
    ->Args({max_held_size, max_held_size / 2 - 30, 0})->Args({max_held_size, max_held_size / 2 - 30, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
