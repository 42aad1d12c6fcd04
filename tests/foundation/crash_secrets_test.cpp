#include "foundation/crash_secrets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace {

using corvelin::crash_secrets::blank;
using corvelin::crash_secrets::max_held_size;
using corvelin::crash_secrets::publish;
using corvelin::crash_secrets::secret;

std::string blanked(std::string bytes) {
    blank(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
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

}  // namespace
