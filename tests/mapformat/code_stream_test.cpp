// The code stream: packing, and that BuildCodes finds the fewest codes, checked against a
// shortest-path search over every literal/run choice and decoded back.
#include "mapformat/code_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Codes = std::vector<std::uint8_t>;

// Pixels (palette indices) that codes produce, with the last literal starting at entry 0.
Codes Expand(const Codes& codes) {
    Codes out;
    std::uint8_t last = 0;
    for (std::uint8_t code : codes) {
        if (code < 48)
            out.push_back(last = code);
        else
            out.insert(out.end(), std::size_t(code - 47), last);
    }
    return out;
}

// Fewest codes for `stream` by searching every choice: a literal for any pixel, or a run of
// 1 to 16 pixels that all equal the last literal. State: position and last literal.
std::size_t FewestCodes(const Codes& stream) {
    constexpr std::size_t kUnreached = ~std::size_t(0);
    const std::size_t n = stream.size();
    std::vector<std::array<std::size_t, 48>> best(n + 1);
    for (auto& row : best) row.fill(kUnreached);
    best[0][0] = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t last = 0; last < 48; ++last) {
            const std::size_t cost = best[i][last];
            if (cost == kUnreached) continue;
            best[i + 1][stream[i]] = std::min(best[i + 1][stream[i]], cost + 1);
            for (std::size_t run = 1; run <= 16 && i + run <= n && stream[i + run - 1] == last; ++run)
                best[i + run][last] = std::min(best[i + run][last], cost + 1);
        }
    return *std::min_element(best[n].begin(), best[n].end());
}

TEST(PackCodes, FourCodesFillThreeBytesLowestBitsFirst) {
    struct Case {
        const char* name;
        Codes codes;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"four small codes share three bytes", {1, 2, 3, 4}, {0x81, 0x30, 0x10}},
        {"one code pads its byte with zeros", {63}, {0x3F}},
        {"five codes start a fourth byte", {1, 2, 3, 4, 63}, {0x81, 0x30, 0x10, 0x3F}},
        {"all ones stay all ones", {63, 63, 63, 63}, {0xFF, 0xFF, 0xFF}},
        {"a high bit of the second code lands in the first byte", {0, 3}, {0xC0, 0x00}},
    };
    for (const Case& c : cases) EXPECT_EQ(mapformat::PackCodes(c.codes), c.bytes) << c.name;
}

TEST(BuildCodes, GivesTheFewestCodesForNamedStreams) {
    const Codes seventeen(17, 5);
    Codes entryZeroFirst(20, 0);
    entryZeroFirst.push_back(1);
    struct Case {
        const char* name;
        Codes stream;
        Codes codes;
    } cases[] = {
        {"a first stretch of entry 0 needs no literal", {0, 0, 0}, {50}},
        {"a repeat of the last literal is a run, not a second literal", {5, 5}, {5, 48}},
        {"seventeen equal pixels: literal and a run of 16", seventeen, {5, 63}},
        {"runs resume after another colour", {5, 6, 6, 5, 5, 5}, {5, 6, 48, 5, 49}},
        {"twenty of entry 0 then one other", entryZeroFirst, {63, 51, 1}},
        {"alternating colours need literals only", {1, 2, 1, 2}, {1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapformat::BuildCodes(c.stream), c.codes) << c.name;
        EXPECT_EQ(Expand(c.codes), c.stream) << c.name;
    }
}

TEST(BuildCodes, MatchesTheShortestPathOnEveryShortStreamAndRandomLongOnes) {
    // Every stream of length 1 to 7 over the indices 0, 1, 2.
    for (int length = 1; length <= 7; ++length) {
        int total = 1;
        for (int i = 0; i < length; ++i) total *= 3;
        for (int n = 0; n < total; ++n) {
            Codes stream;
            for (int i = 0, v = n; i < length; ++i, v /= 3) stream.push_back(std::uint8_t(v % 3));
            const Codes codes = mapformat::BuildCodes(stream);
            ASSERT_EQ(Expand(codes), stream);
            ASSERT_EQ(codes.size(), FewestCodes(stream));
        }
    }
    // Longer streams with long stretches, where runs of 16 and the choice of literals matter.
    std::mt19937 random(7);
    for (int trial = 0; trial < 300; ++trial) {
        Codes stream;
        while (stream.size() < 120) {
            const auto index = std::uint8_t(random() % 4 == 0 ? 47 : random() % 3);
            stream.insert(stream.end(), 1 + random() % 40, index);
        }
        const Codes codes = mapformat::BuildCodes(stream);
        ASSERT_EQ(Expand(codes), stream) << "trial " << trial;
        ASSERT_EQ(codes.size(), FewestCodes(stream)) << "trial " << trial;
    }
}

}  // namespace
