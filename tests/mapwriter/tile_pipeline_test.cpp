// Encoding on several threads: tiles reach the writer in tile order whatever the thread
// count, a failing tile stops the run and its error reaches the caller, and a writer that
// stops takes no further tile.
#include "mapwriter/tile_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

using mapformat::EncodedTile;

// A tile that names its index, made with uneven work so that threads finish out of order.
EncodedTile Numbered(std::int64_t index) {
    volatile std::uint64_t spin = 0;
    for (std::int64_t i = 0; i < (index * 7919) % 50000; ++i) spin = spin + std::uint64_t(i);
    EncodedTile tile;
    tile.record = {std::uint8_t(index), std::uint8_t(index >> 8)};
    return tile;
}

TEST(EncodeInOrder, HandsEveryTileOnInOrderWhateverTheThreadCount) {
    for (unsigned jobs : {1u, 2u, 7u, 0u}) {
        std::vector<std::int64_t> seen;
        const bool finished = mapwriter::EncodeInOrder(300, jobs, Numbered, [&](std::int64_t index, EncodedTile& tile) {
            EXPECT_EQ(tile.record, Numbered(index).record) << "jobs " << jobs;
            seen.push_back(index);
            return true;
        });
        EXPECT_TRUE(finished);
        ASSERT_EQ(seen.size(), 300u) << "jobs " << jobs;
        for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], std::int64_t(i)) << "jobs " << jobs;
    }
}

TEST(EncodeInOrder, StopsAtAFailingTileOrAWriterThatStops) {
    struct Case {
        const char* name;
        std::int64_t failAt, stopAt;  // -1: never
        bool throws;
        std::int64_t lastTaken;
    } cases[] = {
        {"a tile that throws reaches the caller", 40, -1, true, 39},
        {"the first tile throwing", 0, -1, true, -1},
        {"a writer that stops takes no further tile", -1, 25, false, 25},
    };
    for (const Case& c : cases)
        for (unsigned jobs : {1u, 3u}) {
            std::atomic<std::int64_t> lastTaken = -1;
            const auto make = [&](std::int64_t index) {
                if (index == c.failAt) throw std::runtime_error("tile failed");
                return Numbered(index);
            };
            const auto take = [&](std::int64_t index, EncodedTile&) {
                EXPECT_EQ(index, lastTaken + 1) << c.name;
                lastTaken = index;
                return index != c.stopAt;
            };
            if (c.throws) {
                EXPECT_THROW(mapwriter::EncodeInOrder(100, jobs, make, take), std::runtime_error) << c.name;
            } else {
                EXPECT_FALSE(mapwriter::EncodeInOrder(100, jobs, make, take)) << c.name;
            }
            // Every tile before the failing one is taken, however the threads interleave.
            EXPECT_EQ(lastTaken, c.lastTaken) << c.name << ", jobs " << jobs;
        }
}

}  // namespace
