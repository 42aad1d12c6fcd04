#include "foundation/crash_secrets.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using corvelin::crash_secrets::being_set;
using corvelin::crash_secrets::blank;
using corvelin::crash_secrets::host_text;
using corvelin::crash_secrets::max_held_size;
using corvelin::crash_secrets::publish;
using corvelin::crash_secrets::secret;
using corvelin::crash_secrets::setters_at_once;

// As the crash path reads: a short count, never a fault.
std::size_t read_memory(std::uint64_t address, void* out, std::size_t size) noexcept {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    ssize_t const got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::string blanked(std::string bytes) {
    blank(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), read_memory);
    return bytes;
}

// A text of letters in which no 8 bytes repeat.
std::string text_of(std::size_t size, std::uint32_t seed) {
    std::string text;
    std::uint32_t state = seed;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('a' + (state >> 16) % 26);
    }
    return text;
}

class CrashSecrets : public ::testing::Test {
protected:
    // Values too short to be matched push every held one out.
    void TearDown() override {
        for (secret which : {secret::api_key, secret::proxy_password}) {
            for (char const* value : {"1", "2", "3", "4", "5"}) {
                publish(which, value);
            }
        }
    }
};

// Requests made with a key just replaced may still be in flight.
TEST_F(CrashSecrets, TheLastFourValuesOfEachSecretStayBlanked) {
    std::string const keys[] = {"first-key-1", "second-key-2", "third-key-3", "fourth-key-4", "fifth-key-5"};
    for (auto const& key : keys) {
        publish(secret::api_key, key);
    }
    // Another secret's values keep their own place.
    for (auto const& password : {"password-A", "password-B", "password-C", "password-D"}) {
        publish(secret::proxy_password, password);
    }
    EXPECT_EQ(blanked(keys[0] + " " + keys[1] + " " + keys[4]), keys[0] + " ************ ***********");
    EXPECT_EQ(blanked("password-A"), "**********");
}

// A value set again, or an emptied one, does not push the older values out.
TEST_F(CrashSecrets, ASecretSetAgainOrEmptiedKeepsItsOlderValues) {
    publish(secret::api_key, "the-old-key");
    publish(secret::api_key, "the-new-key");
    for (int i = 0; i < 8; ++i) {
        publish(secret::api_key, "the-new-key");
    }
    publish(secret::api_key, "");
    EXPECT_EQ(blanked("the-old-key the-new-key"), "*********** ***********");
}

// A held text is kept up to a bound; runs within it are all found.
TEST_F(CrashSecrets, ALongTextIsHeldByItsFirstBytesUpToTheBound) {
    std::string const key = text_of(max_held_size + 100, 12345);
    publish(secret::api_key, key);
    std::string const expected = "<" + std::string(max_held_size, '*') + key.substr(max_held_size) + ">";
    EXPECT_EQ(blanked("<" + key + ">"), expected);
    std::string const piece = key.substr(1000, 9);
    EXPECT_EQ(blanked("[" + piece + "]"), "[*********]");
}

// Two threads set the key by turns, a third the password, while a crash
// blanks: every value of the last four is blanked at any moment.
TEST_F(CrashSecrets, SettingFromSeveralThreadsNeverLeavesARecentValueUnblanked) {
    std::string const a = "key-AAAA-1111";
    std::string const b = "key-BBBB-2222";
    std::string const c = "password-CCCC";
    std::string const d = "password-DDDD";
    publish(secret::api_key, a);
    publish(secret::api_key, b);
    publish(secret::proxy_password, c);
    publish(secret::proxy_password, d);
    std::atomic<bool> stop{false};
    auto const setter = [&](secret which, std::string const& first, std::string const& second) {
        for (unsigned turn = 0; !stop.load(); ++turn) {
            publish(which, turn % 2 == 0 ? first : second);
        }
    };
    std::thread key_setter(setter, secret::api_key, a, b);
    std::thread other_key_setter(setter, secret::api_key, b, a);
    std::thread password_setter(setter, secret::proxy_password, c, d);
    std::string const captured = a + "|" + b + "|" + c + "|" + d;
    std::string const expected = std::string(a.size(), '*') + "|" + std::string(b.size(), '*') + "|" +
                                 std::string(c.size(), '*') + "|" + std::string(d.size(), '*');
    int mismatches = 0;
    for (int i = 0; i < 20000; ++i) {
        mismatches += blanked(captured) == expected ? 0 : 1;
    }
    stop = true;
    key_setter.join();
    other_key_setter.join();
    password_setter.join();
    EXPECT_EQ(mismatches, 0);
}

// A text being set is held from the moment its setter starts, its copies
// not yet published; once the setter is over, only a published value is.
TEST_F(CrashSecrets, ATextBeingSetIsBlankedUntilItsSetterEnds) {
    std::string const key = "key-being-set-7Hq2";
    {
        being_set const held(host_text::api_key, key.c_str());
        EXPECT_EQ(blanked("[" + key + "]"), "[" + std::string(key.size(), '*') + "]");
    }
    EXPECT_EQ(blanked(key), key);
    being_set const nothing(host_text::api_key, nullptr);
    EXPECT_EQ(blanked(key), key);
}

// The setter derives the user and the password, %-escapes decoded, from the
// address: they are held too, the host and port are not.
TEST_F(CrashSecrets, AProxyAddressBeingSetHoldsItsCredentialsDecodedAndNotItsHost) {
    std::string const address = "http://corvuser:p%40ss-w0rd-9k@proxy.example:3128";
    being_set const held(host_text::proxy_address, address.c_str());
    struct blank_case {
        std::string bytes;
        std::string expected;
    };
    for (blank_case const& check : std::vector<blank_case>{
             {"<corvuser:p%40ss-w0rd-9k>", "<" + std::string(23, '*') + ">"},
             {"<p@ss-w0rd-9k>", "<************>"},
             {"<corvuser>", "<********>"},
             {"<proxy.example:3128>", "<proxy.example:3128>"},
             {"<http://c>", "<********>"},
         }) {
        EXPECT_EQ(blanked(check.bytes), check.expected) << check.bytes;
    }
}

// The host may free its text while the crash reads it, or keep it right
// before memory that cannot be read: the read stops there, never faults.
TEST_F(CrashSecrets, AHostTextBeforeUnreadableMemoryIsReadUpToItAndAnUnmappedOneIsSkipped) {
    long const page = sysconf(_SC_PAGESIZE);
    auto* const pages = static_cast<char*>(
        mmap(nullptr, static_cast<std::size_t>(3 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, static_cast<std::size_t>(page), PROT_NONE), 0);
    // No terminating zero: the text runs into the unreadable page.
    std::string const at_edge = "key-at-the-page-edge-Q9";
    char* const edge_text = pages + page - at_edge.size();
    std::memcpy(edge_text, at_edge.data(), at_edge.size());
    char* const freed_text = pages + 2 * page;
    std::strcpy(freed_text, "key-freed-by-the-host-X3");
    being_set const at_the_edge(host_text::api_key, edge_text);
    being_set const freed(host_text::api_key, freed_text);
    ASSERT_EQ(munmap(pages + 2 * page, static_cast<std::size_t>(page)), 0);
    EXPECT_EQ(blanked("[" + at_edge + "]"), "[" + std::string(at_edge.size(), '*') + "]");
    EXPECT_EQ(blanked("[key-freed-by-the-host-X3]"), "[key-freed-by-the-host-X3]");
    munmap(pages, static_cast<std::size_t>(2 * page));
}

// Setters of one kind past the slots there are wait for one to end: none
// goes on unheld.
TEST_F(CrashSecrets, ASetterPastTheSlotsWaitsForOneToEnd) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i <= setters_at_once; ++i) {
        keys.push_back(std::string(12, static_cast<char>('a' + i)));
    }
    std::vector<std::unique_ptr<being_set>> held;
    for (std::size_t i = 0; i < setters_at_once; ++i) {
        held.push_back(std::make_unique<being_set>(host_text::api_key, keys[i].c_str()));
    }
    // Another kind has slots of its own.
    being_set const proxy(host_text::proxy_address, "http://user:password-1@proxy:1");
    std::atomic<bool> release{false};
    std::atomic<bool> last_held{false};
    std::thread last_setter([&] {
        being_set const last(host_text::api_key, keys.back().c_str());
        last_held = true;
        while (!release) {
            std::this_thread::yield();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(last_held);
    held.pop_back();
    while (!last_held) {
        std::this_thread::yield();
    }
    EXPECT_EQ(blanked(keys.back()), std::string(keys.back().size(), '*'));
    EXPECT_EQ(blanked(keys.front()), std::string(keys.front().size(), '*'));
    EXPECT_EQ(blanked(keys[setters_at_once - 1]), keys[setters_at_once - 1]);
    release = true;
    last_setter.join();
}

}  // namespace
