// Windows read through the shared pieces: the raster's own bytes wherever the window falls on the
// pieces, each piece decoded once by one thread while it is kept, decoded again once let go, and a
// failing read reaching every window that needs the piece without holding up the others.
#include "mapwriter/piece_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using mapwriter::PieceCache;

constexpr std::int32_t kWidth = 37, kHeight = 29;
constexpr int kBands = 2;

std::uint8_t Byte(int band, std::int32_t x, std::int32_t y) {
    return std::uint8_t(x * 7 + y * 13 + band * 101);
}

// Reads of the raster above, counted by the window's corner.
struct Source {
    std::mutex mutex;
    std::map<std::pair<std::int32_t, std::int32_t>, int> reads;

    PieceCache::Read Reader() {
        return [this](std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                      std::span<std::uint8_t> planes) {
            {
                const std::lock_guard lock(mutex);
                ++reads[{x, y}];
            }
            ASSERT_EQ(planes.size(), std::size_t(kBands * width * height));
            for (int b = 0; b < kBands; ++b)
                for (std::int32_t row = 0; row < height; ++row)
                    for (std::int32_t col = 0; col < width; ++col)
                        planes[std::size_t((b * height + row) * width + col)] = Byte(b, x + col, y + row);
            std::this_thread::yield();
        };
    }
};

struct Window {
    std::int32_t x, y, width, height;
};

// Reads `w` and checks every byte against the raster.
void ExpectWindow(PieceCache& cache, const Window& w) {
    std::vector<std::uint8_t> planes(std::size_t(kBands * w.width * w.height), 0xEE);
    cache.ReadWindow(w.x, w.y, w.width, w.height, planes);
    for (int b = 0; b < kBands; ++b)
        for (std::int32_t row = 0; row < w.height; ++row)
            for (std::int32_t col = 0; col < w.width; ++col)
                ASSERT_EQ(planes[std::size_t((b * w.height + row) * w.width + col)], Byte(b, w.x + col, w.y + row))
                    << "window at " << w.x << "," << w.y << " size " << w.width << "x" << w.height << ", band " << b
                    << ", pixel " << col << "," << row;
}

constexpr PieceCache::Shape kShape{kWidth, kHeight, kBands, 8, 5, std::size_t{1} << 20};

TEST(PieceCache, GivesTheRastersBytesWhereverAWindowFallsOnThePieces) {
    const Window windows[] = {
        {1, 1, 3, 2},             // inside one piece
        {6, 2, 5, 2},             // across two pieces
        {7, 4, 3, 3},             // across four
        {0, 0, kWidth, kHeight},  // the whole raster
        {32, 25, 5, 4},           // the last, narrower and shorter, pieces
        {kWidth - 1, kHeight - 1, 1, 1},
        {16, 10, 8, 5},  // exactly one piece
    };
    Source source;
    PieceCache cache(kShape, source.Reader());
    for (const Window& w : windows) ExpectWindow(cache, w);
    // Kept within the budget, every piece was read once, and whole: 5 x 6 pieces.
    EXPECT_EQ(cache.Decoded(), 30u);
    for (const auto& [corner, count] : source.reads) EXPECT_EQ(count, 1) << corner.first << "," << corner.second;
}

TEST(PieceCache, DecodesAgainWhatItLetGoOfAndNothingItKept) {
    // Room for about two pieces: reading the whole raster twice decodes all of it twice, while
    // a window read over and over keeps its piece.
    PieceCache::Shape shape = kShape;
    shape.budget = 2 * kBands * 8 * 5;
    Source source;
    PieceCache cache(shape, source.Reader());
    ExpectWindow(cache, {0, 0, kWidth, kHeight});
    ExpectWindow(cache, {0, 0, kWidth, kHeight});
    EXPECT_EQ(cache.Decoded(), 60u);
    for (int i = 0; i < 5; ++i) ExpectWindow(cache, {9, 6, 4, 3});
    EXPECT_EQ(cache.Decoded(), 61u);
}

TEST(PieceCache, DecodesEachPieceOnceWhenThreadsReadItAtOnce) {
    Source source;
    PieceCache cache(kShape, source.Reader());
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&cache, t] {
            std::mt19937 random{std::uint32_t(t)};
            for (int i = 0; i < 200; ++i) {
                const auto x = std::int32_t(random() % kWidth), y = std::int32_t(random() % kHeight);
                ExpectWindow(cache, {x, y, std::int32_t(1 + random() % std::uint32_t(kWidth - x)),
                                     std::int32_t(1 + random() % std::uint32_t(kHeight - y))});
            }
        });
    threads.clear();
    EXPECT_EQ(cache.Decoded(), source.reads.size());
    for (const auto& [corner, count] : source.reads) EXPECT_EQ(count, 1) << corner.first << "," << corner.second;
}

TEST(PieceCache, AFailingReadReachesEveryWindowThatNeedsThePieceAndIsTriedAgain) {
    std::atomic<int> failures{0};
    Source source;
    const PieceCache::Read good = source.Reader();
    bool broken = true;
    PieceCache cache(kShape, [&](std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                 std::span<std::uint8_t> planes) {
        if (broken && x == 8 && y == 5) {
            ++failures;
            std::this_thread::yield();
            throw std::runtime_error("cannot read the input");
        }
        good(x, y, width, height, planes);
    });
    // Threads that all need the broken piece each get its failure; none waits for ever.
    std::atomic<int> thrown{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                std::vector<std::uint8_t> planes(std::size_t(kBands * 20 * 10));
                try {
                    cache.ReadWindow(0, 0, 20, 10, planes);
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "cannot read the input");
                    ++thrown;
                }
            });
    }
    EXPECT_EQ(thrown.load(), 6);
    EXPECT_GE(failures.load(), 1);
    // Windows elsewhere are read; once the source reads again, so is the piece.
    ExpectWindow(cache, {20, 12, 10, 10});
    broken = false;
    ExpectWindow(cache, {0, 0, 20, 10});
}

TEST(PieceCache, RefusesWindowsOutsideTheRasterOrItsBuffer) {
    Source source;
    PieceCache cache(kShape, source.Reader());
    std::vector<std::uint8_t> planes(std::size_t(kBands * kWidth * kHeight));
    const Window outside[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {kWidth - 1, 0, 2, 1}, {0, kHeight - 1, 1, 2}};
    for (const Window& w : outside)
        EXPECT_THROW(cache.ReadWindow(w.x, w.y, w.width, w.height, planes), std::out_of_range) << w.x << "," << w.y;
    std::vector<std::uint8_t> small(std::size_t(kBands * 4 * 4) - 1);
    EXPECT_THROW(cache.ReadWindow(0, 0, 4, 4, small), std::out_of_range);
    EXPECT_TRUE(source.reads.empty());
}

}  // namespace
