#include "foundation/crash_secrets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using corvelin::crash_secrets::blank;
using corvelin::crash_secrets::max_matched_size;
using corvelin::crash_secrets::publish;
using corvelin::crash_secrets::secret;

std::string blanked(std::string bytes) {
    blank(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    return bytes;
}

class CrashSecrets : public ::testing::Test {
protected:
    void TearDown() override {
        for (secret which : {secret::api_key, secret::proxy_credentials, secret::proxy_password}) {
            publish(which, "");
        }
    }
};

TEST_F(CrashSecrets, EveryOccurrenceOfEveryKeptTextBecomesStarsOfItsLength) {
    publish(secret::api_key, "k3yk3y");
    publish(secret::proxy_credentials, "user:pw9");
    publish(secret::proxy_password, "pw9");
    struct blank_case {
        char const* captured;
        char const* written;
    };
    blank_case const cases[] = {
        {"k3yk3y", "******"},
        {"Bearer k3yk3y tail", "Bearer ****** tail"},
        // overlapping occurrences, then adjacent ones: one run of stars
        {"k3yk3yk3y|", "*********|"},
        {"k3yk3y-k3yk3yk3yk3y", "******-************"},
        // a part of a text at the edge of the block is not a match
        {"3yk3y and k3yk3", "3yk3y and k3yk3"},
        {"http://user:pw9@proxy pw9", "http://********@proxy ***"},
        {"no secret here", "no secret here"},
    };
    for (auto const& [captured, written] : cases) {
        SCOPED_TRACE(captured);
        EXPECT_EQ(blanked(captured), written);
    }
}

TEST_F(CrashSecrets, ANewValueReplacesTheOldAndAnEmptyOneBlanksNothing) {
    publish(secret::api_key, "first-key");
    publish(secret::api_key, "second-key");
    EXPECT_EQ(blanked("first-key second-key"), "first-key **********");
    publish(secret::api_key, "");
    EXPECT_EQ(blanked("second-key"), "second-key");
    EXPECT_EQ(blanked(""), "");
}

TEST_F(CrashSecrets, ALongKeyIsMatchedByItsFirstKibibyte) {
    // No part of it repeats, so it matches at one place only.
    std::string key;
    std::uint32_t state = 12345;
    while (key.size() < max_matched_size + 100) {
        state = state * 1103515245u + 12345u;
        key += static_cast<char>('a' + (state >> 16) % 26);
    }
    publish(secret::api_key, key);
    std::string const captured = "<" + key + ">";
    std::string const expected = "<" + std::string(max_matched_size, '*') + key.substr(max_matched_size) + ">";
    EXPECT_EQ(blanked(captured), expected);
}

}  // namespace
