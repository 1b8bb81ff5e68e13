// Lower level pixels from the 2 x 2 above: the box's colour is the mean of the pixels with
// data, weighted by their alpha and rounded without drift; a pixel is without data only where all
// four above are; the wider filters keep a plain colour plain up to the level's edges and never
// give data to a pixel whose four above have none.
#include "mapwriter/level_reduce.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using mapformat::kTileSide;
using mapwriter::LevelRow;
using mapwriter::Resampling;

constexpr std::uint32_t Opaque(std::uint32_t rgb) {
    return 0xFF000000u | rgb;
}

// Two rows of a level two tiles wide, filled with `fill`.
struct Above {
    LevelRow upper, lower;
    explicit Above(std::uint32_t fill) {
        for (LevelRow* row : {&upper, &lower}) {
            row->cols = 2;
            row->rgba.assign(std::size_t(2) * mapformat::kTilePixels, fill);
        }
    }
    std::uint32_t& At(int x, int y) {
        LevelRow& row = y < kTileSide ? upper : lower;
        return row.rgba[std::size_t(y % kTileSide) * 2 * kTileSide + std::size_t(x)];
    }
    std::vector<std::uint32_t> Reduce(Resampling resampling) const {
        std::vector<std::uint32_t> out(std::size_t(mapformat::kTilePixels));
        mapwriter::ReduceRow(resampling, {nullptr, &upper, &lower, nullptr}, 0, 1, out, kTileSide);
        return out;
    }
};

TEST(ReduceRow, TheBoxWeighsThePixelsAboveByTheirAlpha) {
    struct Case {
        const char* name;
        std::array<std::uint32_t, 4> above;  // top left, top right, bottom left, bottom right
        std::uint32_t expected;
    } cases[] = {
        {"four opaque pixels give their rounded mean",
         {Opaque(0x102030), Opaque(0x112131), Opaque(0x122232), Opaque(0x132333)},
         Opaque(0x122232)},
        {"a half goes to the even neighbour, so that lower levels do not drift brighter",
         {Opaque(0x101010), Opaque(0x111111), Opaque(0x101010), Opaque(0x111111)},
         Opaque(0x101010)},
        {"three quarters round up in every channel",
         {Opaque(0x103010), Opaque(0x113111), Opaque(0x113111), Opaque(0x113111)},
         Opaque(0x113111)},
        {"one covered pixel of four keeps its colour, a quarter of the alpha", {0, Opaque(0xC86432), 0, 0}, 0x40C86432},
        {"a faint pixel keeps the lower pixel from losing its data", {0x01FFFFFF, 0, 0, 0}, 0x01FFFFFF},
        {"no pixel with data gives none", {0, 0, 0x00FFFFFF, 0}, 0},
        {"half-covered pixels weigh half",
         {Opaque(0x000000), 0x80FFFFFF, Opaque(0x000000), Opaque(0x000000)},
         0xDF252525},
    };
    for (const Case& c : cases) {
        Above above(Opaque(0x808080));
        // The pixels above lower pixel (5, 7), and those above (5, 200) in the lower row.
        for (int y0 : {14, 400}) {
            above.At(10, y0) = c.above[0], above.At(11, y0) = c.above[1];
            above.At(10, y0 + 1) = c.above[2], above.At(11, y0 + 1) = c.above[3];
        }
        const auto out = above.Reduce(Resampling::Average);
        EXPECT_EQ(out[7 * kTileSide + 5], c.expected) << c.name;
        EXPECT_EQ(out[200 * kTileSide + 5], c.expected) << c.name << ", lower row";
        EXPECT_EQ(out[7 * kTileSide + 6], Opaque(0x808080)) << c.name << ": the next pixel";
    }
}

TEST(ReduceRow, EveryFilterKeepsAPlainColourAndLeavesPixelsWithoutDataAboveWithout) {
    for (Resampling resampling : {Resampling::Average, Resampling::Bilinear, Resampling::Cubic, Resampling::Lanczos}) {
        SCOPED_TRACE(int(resampling));
        Above above(Opaque(0x3C78B4));
        // A hole of 4 x 4 pixels above: lower pixels (60, 60) and (61, 61) have no data
        // above; the ring around them sees the hole only through the wider filters.
        for (int y = 120; y < 124; ++y)
            for (int x = 120; x < 124; ++x) above.At(x, y) = 0;
        const auto out = above.Reduce(resampling);
        for (int y = 0; y < kTileSide; ++y)
            for (int x = 0; x < kTileSide; ++x) {
                const std::uint32_t pixel = out[std::size_t(y) * kTileSide + std::size_t(x)];
                const bool hole = (x == 60 || x == 61) && (y == 60 || y == 61);
                ASSERT_EQ(pixel, hole ? 0u : Opaque(0x3C78B4))
                    << "pixel " << x << ", " << y << ": edges and the hole's ring keep the colour";
            }
    }
}

}  // namespace
