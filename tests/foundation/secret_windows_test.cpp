#include "foundation/secret_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using corvelin::secret_windows::neighbours;
using corvelin::secret_windows::window_index;

struct held_text {
    std::string text;
    std::size_t secret_begin = 0;
    std::size_t secret_end = std::string::npos;
};

std::unique_ptr<window_index> index_of(std::vector<held_text> const& texts) {
    auto index = std::make_unique<window_index>();
    std::size_t windows = 0;
    for (auto const& held : texts) {
        windows += held.text.size();
    }
    index->reset(windows);
    for (auto const& held : texts) {
        EXPECT_TRUE(index->add(reinterpret_cast<unsigned char const*>(held.text.data()), held.text.size(),
                               held.secret_begin, held.secret_end));
    }
    return index;
}

std::string blanked(window_index const& index, std::string bytes, std::string const& before = "",
                    std::string const& after = "") {
    neighbours const around{reinterpret_cast<unsigned char const*>(before.data()), before.size(),
                            reinterpret_cast<unsigned char const*>(after.data()), after.size()};
    index.blank(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), around);
    return bytes;
}

struct blank_case {
    std::string captured;
    std::string written;
    std::string before = "";
    std::string after = "";
};

void expect_cases(window_index const& index, std::vector<blank_case> const& cases) {
    for (auto const& [captured, written, before, after] : cases) {
        SCOPED_TRACE("[" + before + "|" + captured + "|" + after + "]");
        EXPECT_EQ(blanked(index, captured, before, after), written);
    }
}

TEST(SecretWindows, EveryRunOfEightOrMoreBytesIsBlankedAndNoShorterOne) {
    auto const index = index_of({{"0123456789abcdefghij"}, {"ABCDEFGH"}, {"EFGHIJKL"}});
    expect_cases(*index, {
        {"0123456789abcdefghij", "********************"},
        {"Bearer 0123456789|", "Bearer **********|"},
        {"xx3456789abyy", "xx*********yy"},
        {"xx3456789yy", "xx3456789yy"},
        // pieces from two places of the text, back to back
        {"0123456789" "56789abcdefg", "**********************"},
        // runs of two texts that share bytes: both found on the bytes as
        // they were, so blanking the first cannot hide the second
        {"ABCDEFGHIJKL", "************"},
        // a run at each end of a block and one in the middle
        {"cdefghij.....456789ab.....01234567", "********.....********.....********"},
        {"9abcdef", "9abcdef"},
        {"no secret here", "no secret here"},
        {"", ""},
    });
}

// A run cut by the edge of a block is found through the bytes that lie
// next to it in memory; those bytes are only read.
TEST(SecretWindows, RunsCrossingTheEdgesOfABlockAreBlankedOnItsSide) {
    auto const index = index_of({{"0123456789abcdefghij"}});
    std::string const filler(40, '.');
    expect_cases(*index, {
        {filler + "01234", filler + "*****", "", "56789ab"},
        {"9abcd" + filler, "*****" + filler, "2345678", ""},
        {"7" + filler, "*" + filler, "0123456", ""},
        {filler + "c", filler + "*", "", "defghij"},
        // only the adjacent bytes count: a neighbour that does not continue
        // the run leaves it
        {filler + "01234", filler + "01234", "", "x56789a"},
        {filler + "01234", filler + "01234", "", "56"},
        // small blocks, a run through the whole block and both neighbours
        {"345", "***", "012", "67"},
        {"xyz", "xyz", "01234", "ab"},
        {"", "", "0123", "4567"},
        {"6789abcdefg", "***********", "012345", ""},
    });
    // A neighbour is worth reading only where the edge byte may be in a run.
    EXPECT_TRUE(index->holds_byte('0'));
    EXPECT_TRUE(index->holds_byte('j'));
    EXPECT_FALSE(index->holds_byte('.'));
    EXPECT_FALSE(index->holds_byte(0));
}

// A text shorter than a run is never looked for; it is found only where it
// stands inside a longer held text. Of a proxy address only the runs that
// take in a byte of its credentials count.
TEST(SecretWindows, ShortTextsAloneMatchNothingAndOnlyTheSecretPartCounts) {
    std::string const address = "http://corvuser:pw9@127.0.0.1:3128";
    auto const index = index_of({{"U"}, {"pw9"}, {"1234567"}, {address, 7, 19}});
    std::uint64_t const pointer = 0x0000555555554abcull;
    std::string pointer_bytes(reinterpret_cast<char const*>(&pointer), sizeof pointer);
    expect_cases(*index, {
        {"UUUUUUUU pw9 1234567", "UUUUUUUU pw9 1234567"},
        {pointer_bytes, pointer_bytes},
        {"proxy " + address, "proxy " + std::string(26, '*') + "0.1:3128"},
        {":pw9@127", "********"},
        {"base http://127.0.0.1:3128/", "base http://127.0.0.1:3128/"},
    });
}

// A key of 1,024 random bytes: each of its pieces of 8 to 40 bytes, planted
// at random places of a large block of random bytes, is blanked exactly.
TEST(SecretWindows, EveryPieceOfAKibibyteKeyIsBlankedInALargeBlock) {
    std::mt19937_64 random(20240611);
    std::string key(1024, '\0');
    for (char& c : key) {
        c = static_cast<char>('!' + random() % 94);
    }
    auto const index = index_of({{key}});
    // No byte of the block could continue a piece of the key.
    std::string block(1 << 20, '\0');
    for (char& c : block) {
        c = static_cast<char>(random() % 2 == 0 ? random() % 33 : 127 + random() % 129);
    }
    std::string expected = block;
    std::size_t at = 0;
    while (true) {
        at += 16 + random() % 3000;
        std::size_t const size = 8 + random() % 33;
        if (at + size + 16 > block.size() - key.size()) {
            break;
        }
        block.replace(at, size, key.substr(random() % (key.size() - size + 1), size));
        expected.replace(at, size, std::string(size, '*'));
        at += size;
    }
    block.replace(block.size() - key.size(), key.size(), key);
    expected.replace(expected.size() - key.size(), key.size(), std::string(key.size(), '*'));
    EXPECT_TRUE(blanked(*index, block) == expected);
}

// A table that is full says so and still finds what it took.
TEST(SecretWindows, WindowsBeyondTheRoomOfTheLastResetAreRefused) {
    auto const index = std::make_unique<window_index>();
    index->reset(0);
    std::string text(200, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>('A' + i % 50 + (i / 50) * 3);
    }
    EXPECT_FALSE(index->add(reinterpret_cast<unsigned char const*>(text.data()), text.size(), 0, text.size()));
    EXPECT_EQ(blanked(*index, "<" + text.substr(0, 8) + ">"), "<********>");
}

}  // namespace
